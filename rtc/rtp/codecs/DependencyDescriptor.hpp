#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "worker/utils/BitStream.hpp"

namespace RTC::RTP::Codecs
{
	// The dependency-descriptor RTP header extension (AV1 RTP payload format,
	// appendix A), sent with AV1 and optionally with H264. Its template
	// dependency structure arrives only on some packets and is needed to read
	// all later ones, so each receive stream keeps one structure that every
	// parse reads and that a structure-bearing packet replaces.
	class DependencyDescriptor
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// The descriptor rewrote itself; `data` holds its new bytes.
			virtual void OnDependencyDescriptorUpdated(const uint8_t* data, size_t length) = 0;
		};

		enum class DecodeTargetIndication : uint8_t
		{
			NOT_PRESENT = 0,
			DISCARDABLE = 1,
			SWITCH = 2,
			REQUIRED = 3
		};

		struct FrameDependencyTemplate
		{
			uint32_t spatialLayerId { 0u };
			uint32_t temporalLayerId { 0u };
			std::vector<DecodeTargetIndication> decodeTargetIndications;
			std::vector<uint8_t> frameDiffs;
			std::vector<uint8_t> frameDiffChains;
		};

		struct TemplateDependencyStructure
		{
			// Spatial id of the last template (the highest).
			uint32_t spatialLayers { 0u };
			// Temporal id of the last template.
			uint32_t temporalLayers { 0u };
			uint8_t templateIdOffset { 0u };
			uint8_t decodeTargetCount { 0u };
			std::vector<FrameDependencyTemplate> templateLayers;
		};

	public:
		// AV1 RTP payload format, appendix A.8.2.
		static constexpr size_t MandatoryFieldsLength { 3u };
		static constexpr size_t MaxLength { Utils::BitStream::MaxLength };
		static constexpr uint8_t TemplateIdModulo { 64u };

		static const std::map<DecodeTargetIndication, std::string> dtiToString;

	public:
		// A new descriptor, or null when the bytes do not parse against the
		// stream's structure in `holder` (created empty here
		// when missing and replaced by a structure the packet carries). Never
		// logs, never throws.
		static std::unique_ptr<DependencyDescriptor> Parse(
			const uint8_t* data, size_t length, Listener* listener,
			std::unique_ptr<TemplateDependencyStructure>& holder);

	public:
		DependencyDescriptor(
			const uint8_t* data, size_t length, Listener* listener,
			TemplateDependencyStructure* structure);

	public:
		bool IsStartOfFrame() const { return this->startOfFrame; }
		bool IsEndOfFrame() const { return this->endOfFrame; }
		uint8_t GetFrameDependencyTemplateId() const { return this->frameDependencyTemplateId; }
		uint16_t GetFrameNumber() const { return this->frameNumber; }
		uint8_t GetTemplateId() const { return this->templateId; }
		uint8_t GetSpatialLayer() const { return this->spatialLayer; }
		uint8_t GetTemporalLayer() const { return this->temporalLayer; }
		// The packet carried a template dependency structure.
		bool IsKeyFrame() const { return this->isKeyFrame; }
		const std::optional<uint32_t>& GetActiveDecodeTargetsBitmask() const
		{
			return this->activeDecodeTargetsBitmask;
		}
		const std::vector<uint8_t>& GetDecodeTargetProtectedByChain() const
		{
			return this->decodeTargetProtectedByChain;
		}
		// Rewrites the descriptor so that only the decode targets up to these
		// layers stay active, and hands the bytes to the listener.
		void UpdateActiveDecodeTargets(uint32_t maxSpatialLayer, uint32_t maxTemporalLayer);
		const uint8_t* Serialize(size_t& length);
		void UpdateListener(Listener* newListener) { this->listener = newListener; }
		void Dump(int indentation) const;

	private:
		bool ReadMandatoryDescriptorFields();
		bool ReadExtendedDescriptorFields();
		bool ReadFrameDependencyDefinition();
		bool ReadTemplateDependencyStructure();
		bool ReadTemplateLayers(TemplateDependencyStructure& structure);
		bool ReadTemplateDecodeTargetIndications(TemplateDependencyStructure& structure);
		bool ReadTemplateFrameDiffs(TemplateDependencyStructure& structure);
		bool ReadTemplateFrameDiffChains(TemplateDependencyStructure& structure);
		bool SkipRenderResolutions(const TemplateDependencyStructure& structure);
		void WriteMandatoryDescriptorFields();
		void WriteExtendedDescriptorFields();
		void DumpTemplateDependencyStructure(int indentation) const;

	private:
		bool startOfFrame { false };
		bool endOfFrame { false };
		uint8_t frameDependencyTemplateId { 0u };
		uint16_t frameNumber { 0u };
		uint8_t templateId { 0u };
		// The stream's structure; not owned.
		TemplateDependencyStructure* templateDependencyStructure { nullptr };
		std::vector<uint8_t> decodeTargetProtectedByChain;
		std::optional<uint32_t> activeDecodeTargetsBitmask;
		uint8_t temporalLayer { 0u };
		uint8_t spatialLayer { 0u };
		bool isKeyFrame { false };
		Listener* listener { nullptr };
		Utils::BitStream bitStream;
	};
} // namespace RTC::RTP::Codecs
