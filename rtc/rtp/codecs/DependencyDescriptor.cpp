// Parses the dependency-descriptor header extension bit by bit against the stream's shared
// template structure, and can rewrite it with a new active-decode-targets mask. Parse reads the
// mandatory fields first, then the extended fields. In a packet that carries a structure, the new
// structure is read aside and swapped into the caller's holder. Parse then maps the frame's
// template id onto that structure to get the frame's layers. The readers check the remaining bits
// before reading, and any failure makes Parse return null. UpdateActiveDecodeTargets later either
// passes key-frame bytes on as received or resets the bit stream and writes a shorter element,
// handing the result to the listener.
#define QV_CLASS "RTC::Codecs::DependencyDescriptor"

#include "rtc/rtp/codecs/DependencyDescriptor.hpp"

#include <bitset>

#include "worker/Logger.hpp"

namespace RTC::RTP::Codecs
{
	namespace
	{
		// next_layer_idc values (AV1 RTP payload format, appendix A.8.3.2).
		constexpr uint32_t SameLayer { 0u };
		constexpr uint32_t NextTemporalLayer { 1u };
		constexpr uint32_t NextSpatialLayer { 2u };
		constexpr uint32_t NoMoreTemplates { 3u };

		// Mask with the low decodeTargetCount bits set, meaning all targets are active: 6 gives
		// 0x3F. The count can reach 32 (five bits plus one), and a 32-bit shift is undefined,
		// hence the separate all-ones case.
		uint32_t AllDecodeTargets(uint32_t decodeTargetCount)
		{
			return decodeTargetCount >= 32u ? 0xFFFFFFFFu : (uint32_t { 1 } << decodeTargetCount) - 1u;
		}

		// Comma-separated text for Dump, e.g. {3, 1} gives "3,1"; an empty vector gives an empty
		// string.
		std::string JoinNumbers(const std::vector<uint8_t>& values)
		{
			std::string text;

			for (const uint8_t value : values)
			{
				if (!text.empty())
				{
					text += ',';
				}

				text += std::to_string(value);
			}

			return text;
		}
	} // namespace

	/* Class variables. */

	const std::map<DependencyDescriptor::DecodeTargetIndication, std::string>
		DependencyDescriptor::dtiToString = {
			{ DecodeTargetIndication::NOT_PRESENT, "-" },
			{ DecodeTargetIndication::DISCARDABLE, "D" },
			{ DecodeTargetIndication::SWITCH, "S" },
			{ DecodeTargetIndication::REQUIRED, "R" },
		};

	/* Class methods. */

	std::unique_ptr<DependencyDescriptor> DependencyDescriptor::Parse(
		const uint8_t* data, size_t length, Listener* listener,
		std::unique_ptr<TemplateDependencyStructure>& holder)
	{
		// Three bytes hold the mandatory fields; anything longer must also fit the bit stream's
		// own limit.
		if (length < MandatoryFieldsLength || length > MaxLength)
		{
			return nullptr;
		}

		// The first parse of a stream creates an empty structure. With no templates, every
		// template lookup fails, so packets parse as null until one of them carries a structure.
		if (!holder)
		{
			holder = std::make_unique<TemplateDependencyStructure>();
		}

		auto descriptor = std::make_unique<DependencyDescriptor>(data, length, listener, holder.get());

		if (!descriptor->ReadMandatoryDescriptorFields())
		{
			return nullptr;
		}

		// A three-byte element has only the mandatory fields and is read through the stored
		// structure.
		if (length > MandatoryFieldsLength && !descriptor->ReadExtendedDescriptorFields())
		{
			return nullptr;
		}

		// Runs after the extended fields, so a structure this packet just carried is already the
		// one looked up.
		if (!descriptor->ReadFrameDependencyDefinition())
		{
			return nullptr;
		}

		return descriptor;
	}

	/* Instance methods. */

	DependencyDescriptor::DependencyDescriptor(
		const uint8_t* data, size_t length, Listener* owner, TemplateDependencyStructure* structure)
			: templateDependencyStructure(structure), listener(owner), bitStream(data, length)
	{
	}

	bool DependencyDescriptor::ReadMandatoryDescriptorFields()
	{
		// 24 bits: the start and end flags, a 6-bit template id and a 16-bit frame number.
		if (this->bitStream.GetLeftBits() < MandatoryFieldsLength * 8u)
		{
			return false;
		}

		this->startOfFrame = this->bitStream.GetBit() != 0u;
		this->endOfFrame = this->bitStream.GetBit() != 0u;
		this->frameDependencyTemplateId = static_cast<uint8_t>(this->bitStream.GetBits(6));
		this->frameNumber = static_cast<uint16_t>(this->bitStream.GetBits(16));

		return true;
	}

	bool DependencyDescriptor::ReadExtendedDescriptorFields()
	{
		if (this->bitStream.GetLeftBits() < 5u)
		{
			return false;
		}

		const bool structurePresent = this->bitStream.GetBit() != 0u;
		const bool activeDecodeTargetsPresent = this->bitStream.GetBit() != 0u;

		// custom_dtis_flag, custom_fdiffs_flag, custom_chains_flag: the frame is
		// read through its template only.
		this->bitStream.SkipBits(3);

		if (structurePresent)
		{
			if (!ReadTemplateDependencyStructure())
			{
				return false;
			}

			// A new structure resets the active targets to all of them, unless the packet also
			// sends its own mask below.
			this->activeDecodeTargetsBitmask =
				AllDecodeTargets(this->templateDependencyStructure->decodeTargetCount);
		}

		if (activeDecodeTargetsPresent)
		{
			// Read after any new structure was adopted, so the mask width is the new
			// decodeTargetCount.
			const uint32_t decodeTargetCount = this->templateDependencyStructure->decodeTargetCount;

			if (this->bitStream.GetLeftBits() < decodeTargetCount)
			{
				return false;
			}

			this->activeDecodeTargetsBitmask = this->bitStream.GetBits(decodeTargetCount);
		}

		return true;
	}

	bool DependencyDescriptor::ReadFrameDependencyDefinition()
	{
		const auto& structure = *this->templateDependencyStructure;
		// Template ids count modulo 64 from the structure's offset. With offset 10, id 12 selects
		// template 2. Id 5 wraps to (5 + 64 - 10) % 64 = 59, which fails unless the structure has
		// that many templates.
		const uint32_t index =
			(this->frameDependencyTemplateId + TemplateIdModulo - structure.templateIdOffset) %
			TemplateIdModulo;

		if (index >= structure.templateLayers.size())
		{
			return false;
		}

		const auto& frameTemplate = structure.templateLayers[index];

		this->templateId = static_cast<uint8_t>(index);
		this->spatialLayer = static_cast<uint8_t>(frameTemplate.spatialLayerId);
		this->temporalLayer = static_cast<uint8_t>(frameTemplate.temporalLayerId);

		return true;
	}

	bool DependencyDescriptor::ReadTemplateDependencyStructure()
	{
		// Six bits of template id offset and five bits of decode target count minus one, so the
		// count ranges from 1 to 32.
		if (this->bitStream.GetLeftBits() < 11u)
		{
			return false;
		}

		// Read aside and adopted only when complete: a truncated structure must
		// not leave the stream's structure half rewritten for every later packet.
		TemplateDependencyStructure structure;

		structure.templateIdOffset = static_cast<uint8_t>(this->bitStream.GetBits(6));
		structure.decodeTargetCount = static_cast<uint8_t>(this->bitStream.GetBits(5) + 1u);

		if (
			!ReadTemplateLayers(structure) || !ReadTemplateDecodeTargetIndications(structure) ||
			!ReadTemplateFrameDiffs(structure) || !ReadTemplateFrameDiffChains(structure) ||
			!SkipRenderResolutions(structure))
		{
			return false;
		}

		*this->templateDependencyStructure = std::move(structure);

		return true;
	}

	bool DependencyDescriptor::ReadTemplateLayers(TemplateDependencyStructure& structure)
	{
		// Set as soon as a structure is being read; if the read fails, Parse discards the
		// descriptor anyway.
		this->isKeyFrame = true;

		uint32_t spatialLayerId { 0u };
		uint32_t temporalLayerId { 0u };

		// Each template's layer ids follow from the next_layer_idc read after it: codes 1, 1, 3
		// give templates (0,0), (0,1), (0,2), leaving spatialLayers 0 and temporalLayers 2. A
		// template is appended before its code is read.
		while (true)
		{
			FrameDependencyTemplate frameTemplate;

			frameTemplate.spatialLayerId = spatialLayerId;
			frameTemplate.temporalLayerId = temporalLayerId;
			structure.templateLayers.push_back(std::move(frameTemplate));

			if (this->bitStream.GetLeftBits() < 2u)
			{
				return false;
			}

			switch (this->bitStream.GetBits(2))
			{
				case SameLayer:
					break;
				case NextTemporalLayer:
					++temporalLayerId;
					break;
				case NextSpatialLayer:
					temporalLayerId = 0u;
					++spatialLayerId;
					break;
				case NoMoreTemplates:
				default:
					// Only the last template's ids are recorded. After codes 1, 2, 3 the templates
					// are (0,0), (0,1), (1,0), so the structure holds spatialLayers 1 but
					// temporalLayers 0.
					structure.spatialLayers = spatialLayerId;
					structure.temporalLayers = temporalLayerId;

					return true;
			}
		}
	}

	bool
	DependencyDescriptor::ReadTemplateDecodeTargetIndications(TemplateDependencyStructure& structure)
	{
		for (auto& frameTemplate : structure.templateLayers)
		{
			// Two bits per decode target per template, so every template ends up with
			// decodeTargetCount indications, each one of the four enum values.
			for (uint8_t i { 0u }; i < structure.decodeTargetCount; ++i)
			{
				if (this->bitStream.GetLeftBits() < 2u)
				{
					return false;
				}

				frameTemplate.decodeTargetIndications.push_back(
					static_cast<DecodeTargetIndication>(this->bitStream.GetBits(2)));
			}
		}

		return true;
	}

	bool DependencyDescriptor::ReadTemplateFrameDiffs(TemplateDependencyStructure& structure)
	{
		for (auto& frameTemplate : structure.templateLayers)
		{
			if (this->bitStream.GetLeftBits() < 1u)
			{
				return false;
			}

			// Each set follow flag brings a 4-bit diff minus one, so diffs range from 1 to 16.
			// Five bits are needed: four for the diff and one for the next follow flag.
			while (this->bitStream.GetBit() != 0u)
			{
				if (this->bitStream.GetLeftBits() < 5u)
				{
					return false;
				}

				frameTemplate.frameDiffs.push_back(static_cast<uint8_t>(this->bitStream.GetBits(4) + 1u));
			}
		}

		return true;
	}

	bool DependencyDescriptor::ReadTemplateFrameDiffChains(TemplateDependencyStructure& structure)
	{
		// The chain count is coded non-symmetrically over decodeTargetCount + 1 values, so it
		// ranges from 0 to decodeTargetCount. An empty result fails the parse.
		const auto chainCount = this->bitStream.ReadNs(structure.decodeTargetCount + 1u);

		if (!chainCount.has_value())
		{
			return false;
		}

		// Zero chains means no per-target protection and no per-template chain diffs follow.
		if (*chainCount == 0u)
		{
			return true;
		}

		// Each decode target names its protecting chain, coded non-symmetrically over chainCount
		// values. The list is kept on this descriptor, not in the shared structure.
		for (uint8_t i { 0u }; i < structure.decodeTargetCount; ++i)
		{
			const auto protectedBy = this->bitStream.ReadNs(*chainCount);

			if (!protectedBy.has_value())
			{
				return false;
			}

			this->decodeTargetProtectedByChain.push_back(static_cast<uint8_t>(*protectedBy));
		}

		for (auto& frameTemplate : structure.templateLayers)
		{
			// Four bits of frame diff per chain, for every template.
			for (uint32_t i { 0u }; i < *chainCount; ++i)
			{
				if (this->bitStream.GetLeftBits() < 4u)
				{
					return false;
				}

				frameTemplate.frameDiffChains.push_back(static_cast<uint8_t>(this->bitStream.GetBits(4)));
			}
		}

		return true;
	}

	bool DependencyDescriptor::SkipRenderResolutions(const TemplateDependencyStructure& structure)
	{
		// resolutions_present_flag and, when set, 16 + 16 bits per spatial layer
		// (appendix A.8.3.1). Unused here, but an active-decode-targets bitmask
		// follows them. An element that ends right after the chains simply has
		// no resolutions.
		if (this->bitStream.GetLeftBits() == 0u || this->bitStream.GetBit() == 0u)
		{
			return true;
		}

		// Two 16-bit sizes per spatial layer. spatialLayers is the highest id, so a value of 1
		// means two layers and 64 bits.
		const uint32_t resolutionBits = (structure.spatialLayers + 1u) * 32u;

		if (this->bitStream.GetLeftBits() < resolutionBits)
		{
			return false;
		}

		this->bitStream.SkipBits(resolutionBits);

		return true;
	}

	void DependencyDescriptor::UpdateActiveDecodeTargets(
		uint32_t maxSpatialLayer, uint32_t maxTemporalLayer)
	{
		// A structure-bearing element is passed on as received: it cannot be
		// written back (see Serialize).
		if (this->isKeyFrame)
		{
			// The listener is still called, with the bytes as received, so every update reaches it
			// whether or not the element was rewritten.
			if (this->listener)
			{
				this->listener->OnDependencyDescriptorUpdated(
					this->bitStream.GetData(), this->bitStream.GetLength());
			}

			return;
		}

		const uint32_t availableSpatialLayers = this->templateDependencyStructure->spatialLayers;
		const uint32_t availableTemporalLayers = this->templateDependencyStructure->temporalLayers;

		Assert(
			maxSpatialLayer <= availableSpatialLayers,
			"maxSpatialLayer must be less than or equal to availableSpatialLayers");
		Assert(
			maxTemporalLayer <= availableTemporalLayers,
			"maxTemporalLayer must be less than or equal to availableTemporalLayers");

		// Decode targets are numbered spatial layer first.
		uint32_t bitmask { 0u };

		// The decode target of layer pair (s, t) is bit s * (temporalLayers + 1) + t. With
		// spatialLayers 1 and temporalLayers 2, limits (0, 1) set bits 0 and 1 (0x3), and limits
		// (1, 2) set bits 0 to 5 (0x3F).
		for (uint32_t s { 0u }; s <= maxSpatialLayer; ++s)
		{
			for (uint32_t t { 0u }; t <= maxTemporalLayer; ++t)
			{
				bitmask |= uint32_t { 1 } << ((s * (availableTemporalLayers + 1u) + t) % 32u);
			}
		}

		this->activeDecodeTargetsBitmask = bitmask;

		size_t length { 0u };
		// Rebuilds the element in the same bit stream, now carrying the new mask.
		const uint8_t* data = Serialize(length);

		if (this->listener)
		{
			this->listener->OnDependencyDescriptorUpdated(data, length);
		}
	}

	const uint8_t* DependencyDescriptor::Serialize(size_t& length)
	{
		// Only elements without a structure can be written, which is why UpdateActiveDecodeTargets
		// returns early for key frames.
		Assert(!this->isKeyFrame, "serialization of key frames is not supported");

		// Restarts at bit zero before writing the fields anew.
		this->bitStream.Reset();

		WriteMandatoryDescriptorFields();
		WriteExtendedDescriptorFields();

		// Bits are rounded up to whole bytes. 24 mandatory bits, 5 extended bits and a 6-target
		// mask make 35 bits, which is 5 bytes; without a mask it is 29 bits, which is 4 bytes.
		length = (this->bitStream.GetOffset() + 7u) / 8u;

		return this->bitStream.GetData();
	}

	void DependencyDescriptor::WriteMandatoryDescriptorFields()
	{
		this->bitStream.PutBit(this->startOfFrame ? 1u : 0u);
		this->bitStream.PutBit(this->endOfFrame ? 1u : 0u);
		this->bitStream.PutBits(6, this->frameDependencyTemplateId);
		this->bitStream.PutBits(16, this->frameNumber);
	}

	void DependencyDescriptor::WriteExtendedDescriptorFields()
	{
		// No structure and no custom fields: the frame keeps its template.
		this->bitStream.PutBit(0u);
		// The mask flag follows whether a mask is held, whether it came from a structure, a
		// received mask or UpdateActiveDecodeTargets.
		this->bitStream.PutBit(this->activeDecodeTargetsBitmask.has_value() ? 1u : 0u);
		this->bitStream.PutBits(3, 0u);

		if (this->activeDecodeTargetsBitmask.has_value())
		{
			// The mask width is the stored structure's decodeTargetCount, the same width used when
			// reading it.
			this->bitStream.PutBits(
				this->templateDependencyStructure->decodeTargetCount, *this->activeDecodeTargetsBitmask);
		}
	}

	void DependencyDescriptor::Dump(int indentation) const
	{
		LogDump(indentation, "<DependencyDescriptor>");
		LogDump(indentation, "  startOfFrame: %s", this->startOfFrame ? "true" : "false");
		LogDump(indentation, "  endOfFrame: %s", this->endOfFrame ? "true" : "false");
		LogDump(indentation, "  frameDependencyTemplateId: %u", this->frameDependencyTemplateId);
		LogDump(indentation, "  frameNumber: %u", this->frameNumber);
		LogDump(indentation, "  templateId: %u", this->templateId);
		LogDump(indentation, "  spatialLayer: %u", this->spatialLayer);
		LogDump(indentation, "  temporalLayer: %u", this->temporalLayer);

		// Only the element that carried the structure dumps it, though every descriptor points at
		// it.
		if (this->isKeyFrame)
		{
			DumpTemplateDependencyStructure(indentation + 1);
		}

		if (this->activeDecodeTargetsBitmask.has_value())
		{
			LogDump(
				indentation + 1, "activeDecodeTargetsBitmask: %s",
				std::bitset<32>(*this->activeDecodeTargetsBitmask).to_string().c_str());
		}

		LogDump(indentation, "</DependencyDescriptor>");
	}

	void DependencyDescriptor::DumpTemplateDependencyStructure(int indentation) const
	{
		const auto& structure = *this->templateDependencyStructure;

		LogDump(indentation, "<TemplateDependencyStructure>");
		LogDump(indentation, "  spatialLayers: %u", structure.spatialLayers);
		LogDump(indentation, "  temporalLayers: %u", structure.temporalLayers);
		LogDump(indentation, "  templateIdOffset: %u", structure.templateIdOffset);
		LogDump(indentation, "  decodeTargetCount: %u", structure.decodeTargetCount);
		LogDump(indentation + 1, "<TemplateLayers>");

		for (const auto& frameTemplate : structure.templateLayers)
		{
			std::string indications;

			for (const auto indication : frameTemplate.decodeTargetIndications)
			{
				// at() cannot miss here: each indication came from two bits, and all four possible
				// values are in dtiToString.
				indications += dtiToString.at(indication);
			}

			LogDump(indentation + 2, "<FrameDependencyTemplate>");
			LogDump(indentation + 2, "  spatialLayerId: %u", frameTemplate.spatialLayerId);
			LogDump(indentation + 2, "  temporalLayerId: %u", frameTemplate.temporalLayerId);
			LogDump(indentation + 2, "  decodeTargetIndications: %s", indications.c_str());
			LogDump(indentation + 2, "  frameDiffs: %s", JoinNumbers(frameTemplate.frameDiffs).c_str());
			LogDump(
				indentation + 2, "  frameDiffChains: %s",
				JoinNumbers(frameTemplate.frameDiffChains).c_str());
			LogDump(indentation + 2, "</FrameDependencyTemplate>");
		}

		LogDump(indentation + 1, "</TemplateLayers>");
		LogDump(indentation, "</TemplateDependencyStructure>");
	}
} // namespace RTC::RTP::Codecs
