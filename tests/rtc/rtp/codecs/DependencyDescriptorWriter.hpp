#pragma once

// Builds dependency-descriptor elements bit by bit, as a sender lays them out
// (AV1 RTP payload format, appendix A.8), for tests of the parser and of the
// codecs that read it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "worker/utils/BitStream.hpp"

namespace DependencyDescriptorWriter
{
	struct Template
	{
		uint32_t spatialId;
		uint32_t temporalId;
		// One of "-DSR" per decode target.
		std::string dtis;
		std::vector<uint8_t> frameDiffs;
		std::vector<uint8_t> chainDiffs;
	};

	struct Structure
	{
		uint8_t templateIdOffset { 0u };
		uint8_t decodeTargetCount { 1u };
		std::vector<Template> templates;
		uint32_t chainCount { 0u };
		std::vector<uint8_t> protectedBy;
		// Width and height per spatial layer, when present.
		std::vector<std::pair<uint16_t, uint16_t>> resolutions;
	};

	// One element; the setters chain: Frame().Template(2).Number(9).
	struct Frame
	{
		Frame& Start(bool value)
		{
			this->startOfFrame = value;
			return *this;
		}
		Frame& End(bool value)
		{
			this->endOfFrame = value;
			return *this;
		}
		Frame& Template(uint8_t id)
		{
			this->templateId = id;
			return *this;
		}
		Frame& Number(uint16_t number)
		{
			this->frameNumber = number;
			return *this;
		}
		Frame& With(const Structure& value)
		{
			this->structure = &value;
			return *this;
		}
		// `count` is the stream's decode-target count when no structure is sent.
		Frame& Active(uint32_t bitmask, uint8_t count = 0u)
		{
			this->activeDecodeTargets = bitmask;
			this->decodeTargetCount = count;
			return *this;
		}

		bool startOfFrame { true };
		bool endOfFrame { true };
		uint8_t templateId { 0u };
		uint16_t frameNumber { 0u };
		const Structure* structure { nullptr };
		std::optional<uint32_t> activeDecodeTargets;
		// Decode-target count of the stream's structure, for the bitmask.
		uint8_t decodeTargetCount { 0u };
	};

	class Writer
	{
	public:
		Writer() { this->stream.Reset(); }

		void Bits(uint32_t count, uint32_t value) { this->stream.PutBits(count, value); }
		void Ns(uint32_t n, uint32_t value) { this->stream.Write(this->stream.GetOffset(), n, value); }
		std::vector<uint8_t> Bytes() const
		{
			const uint8_t* data = this->stream.GetData();

			return { data, data + (this->stream.GetOffset() + 7u) / 8u };
		}

	private:
		Utils::BitStream stream { nullptr, 0 };
	};

	inline uint32_t NextLayerIdc(const Template& current, const Template* next)
	{
		if (!next)
		{
			return 3u;
		}

		if (next->spatialId == current.spatialId)
		{
			return next->temporalId == current.temporalId ? 0u : 1u;
		}

		return 2u;
	}

	inline uint32_t DtiValue(char dti)
	{
		switch (dti)
		{
			case 'D':
				return 1u;
			case 'S':
				return 2u;
			case 'R':
				return 3u;
			default:
				return 0u;
		}
	}

	inline void WriteStructure(Writer& writer, const Structure& structure)
	{
		writer.Bits(6, structure.templateIdOffset);
		writer.Bits(5, structure.decodeTargetCount - 1u);

		for (size_t i { 0u }; i < structure.templates.size(); ++i)
		{
			const Template* next =
				i + 1u < structure.templates.size() ? &structure.templates[i + 1u] : nullptr;

			writer.Bits(2, NextLayerIdc(structure.templates[i], next));
		}

		for (const auto& frameTemplate : structure.templates)
		{
			for (const char dti : frameTemplate.dtis)
			{
				writer.Bits(2, DtiValue(dti));
			}
		}

		for (const auto& frameTemplate : structure.templates)
		{
			for (const uint8_t diff : frameTemplate.frameDiffs)
			{
				writer.Bits(1, 1u);
				writer.Bits(4, diff - 1u);
			}

			writer.Bits(1, 0u);
		}

		writer.Ns(structure.decodeTargetCount + 1u, structure.chainCount);

		if (structure.chainCount > 0u)
		{
			for (const uint8_t chain : structure.protectedBy)
			{
				writer.Ns(structure.chainCount, chain);
			}

			for (const auto& frameTemplate : structure.templates)
			{
				for (const uint8_t diff : frameTemplate.chainDiffs)
				{
					writer.Bits(4, diff);
				}
			}
		}

		writer.Bits(1, structure.resolutions.empty() ? 0u : 1u);

		for (const auto& [width, height] : structure.resolutions)
		{
			writer.Bits(16, width - 1u);
			writer.Bits(16, height - 1u);
		}
	}

	inline std::vector<uint8_t> Write(const Frame& frame)
	{
		Writer writer;

		writer.Bits(1, frame.startOfFrame ? 1u : 0u);
		writer.Bits(1, frame.endOfFrame ? 1u : 0u);
		writer.Bits(6, frame.templateId);
		writer.Bits(16, frame.frameNumber);

		if (frame.structure || frame.activeDecodeTargets.has_value())
		{
			writer.Bits(1, frame.structure ? 1u : 0u);
			writer.Bits(1, frame.activeDecodeTargets.has_value() ? 1u : 0u);
			writer.Bits(3, 0u);

			if (frame.structure)
			{
				WriteStructure(writer, *frame.structure);
			}

			if (frame.activeDecodeTargets.has_value())
			{
				const uint8_t count =
					frame.structure ? frame.structure->decodeTargetCount : frame.decodeTargetCount;

				writer.Bits(count, *frame.activeDecodeTargets);
			}
		}

		return writer.Bytes();
	}

	// One spatial layer, three temporal layers (decode targets T0, T0-T1,
	// T0-T2), one chain over the T0 frames: the L1T3 structure of the AV1 RTP
	// format's examples.
	inline Structure L1T3()
	{
		Structure structure;

		structure.templateIdOffset = 0u;
		structure.decodeTargetCount = 3u;
		structure.chainCount = 1u;
		structure.protectedBy = { 0u, 0u, 0u };
		structure.templates = {
			{ 0u, 0u, "SSS", {}, { 0u } },     // key frame
			{ 0u, 0u, "SSS", { 4u }, { 4u } }, // T0 delta
			{ 0u, 1u, "-DS", { 2u }, { 2u } }, // T1
			{ 0u, 2u, "--D", { 1u }, { 1u } }, // T2 after T0
			{ 0u, 2u, "--D", { 1u }, { 3u } }, // T2 after T1
		};

		return structure;
	}

	// Three spatial and three temporal layers with full inter-layer prediction
	// (decode targets S0T0 .. S2T2, spatial-major), one chain per spatial
	// layer: the L3T3 structure of the AV1 RTP format's examples.
	inline Structure L3T3()
	{
		Structure structure;

		structure.templateIdOffset = 0u;
		structure.decodeTargetCount = 9u;
		structure.chainCount = 3u;
		structure.protectedBy = { 0u, 0u, 0u, 1u, 1u, 1u, 2u, 2u, 2u };

		for (uint32_t s { 0u }; s < 3u; ++s)
		{
			for (uint32_t t { 0u }; t < 3u; ++t)
			{
				Template frameTemplate { s, t, "", {}, {} };

				for (uint32_t ds { 0u }; ds < 3u; ++ds)
				{
					for (uint32_t dt { 0u }; dt < 3u; ++dt)
					{
						char dti = 'R';

						if (s > ds || t > dt)
						{
							dti = '-';
						}
						else if (t == 0u)
						{
							dti = 'S';
						}
						else if (t == dt && s == ds)
						{
							dti = 'D';
						}

						frameTemplate.dtis += dti;
					}
				}

				frameTemplate.frameDiffs.push_back(static_cast<uint8_t>(12u >> t));

				if (s > 0u)
				{
					frameTemplate.frameDiffs.push_back(1u);
				}

				for (uint32_t chain { 0u }; chain < 3u; ++chain)
				{
					frameTemplate.chainDiffs.push_back(
						static_cast<uint8_t>(chain == s && t == 0u ? 0u : chain + 1u));
				}

				structure.templates.push_back(frameTemplate);
			}
		}

		structure.resolutions = { { 320u, 180u }, { 640u, 360u }, { 1280u, 720u } };

		return structure;
	}
} // namespace DependencyDescriptorWriter
