// Builds the H264 payload descriptor for a packet and filters packets per consumer by temporal
// layer. When a dependency descriptor is present, frame boundaries, layers and the key-frame flag
// come from it. Otherwise only the key-frame flag is set, by looking for an SPS in the payload's
// single, aggregated or fragmented NAL units. ProcessRtpPacket attaches the resulting handler to
// the packet, whose Process then decides per consumer whether to forward the packet and moves the
// current temporal layer.
#define QV_CLASS "RTC::RTP::Codecs::H264"

#include "rtc/rtp/codecs/H264.hpp"

#include <algorithm>

#include "rtc/rtp/Packet.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/BigEndian.hpp"

namespace RTC::RTP::Codecs
{
	/* Class methods. */

	std::unique_ptr<H264::PayloadDescriptor>
	H264::Parse(const uint8_t* data, size_t length, const DependencyDescriptor* dependencyDescriptor)
	{
		auto descriptor = std::make_unique<PayloadDescriptor>();

		// Layers and frame boundaries are known only from the dependency descriptor. Without it,
		// they keep their defaults and only the key-frame flag is derived from the payload.
		if (dependencyDescriptor)
		{
			descriptor->startOfFrame = dependencyDescriptor->IsStartOfFrame() ? 1u : 0u;
			descriptor->endOfFrame = dependencyDescriptor->IsEndOfFrame() ? 1u : 0u;
			descriptor->spatialLayer = dependencyDescriptor->GetSpatialLayer();
			descriptor->temporalLayer = dependencyDescriptor->GetTemporalLayer();
			descriptor->isKeyFrame = dependencyDescriptor->IsKeyFrame();
		}
		else
		{
			descriptor->isKeyFrame = IsKeyFrame(data, length);
		}

		return descriptor;
	}

	bool H264::IsKeyFrame(const uint8_t* data, size_t length)
	{
		// Two bytes are the least any case reads: the NAL header and, for fragments, the FU header
		// in data[1].
		if (length < 2u)
		{
			return false;
		}

		switch (data[0] & NalTypeMask)
		{
			case NalTypeSps:
			{
				return true;
			}

			case NalTypeStapA:
			{
				// Each aggregated unit: 16-bit size, then the unit from its NAL header.
				size_t offset { 1u };
				size_t remaining { length - 1u };

				// remaining > 2 keeps data[offset + 2], the next unit's NAL header, inside the
				// payload. With length 10 and a first size of 3, the step is 5: offset goes from 1
				// to 6, remaining from 9 to 4, and the next header read is data[8].
				while (remaining > 2u)
				{
					if ((data[offset + 2u] & NalTypeMask) == NalTypeSps)
					{
						return true;
					}

					const size_t step = size_t { Utils::BigEndian::Read16(data, offset) } + 2u;

					// A size that runs past the payload ends the scan without finding a key frame.
					if (remaining < step)
					{
						break;
					}

					offset += step;
					remaining -= step;
				}

				return false;
			}

			case NalTypeFuA:
			case NalTypeFuB:
			{
				// Only the first fragment of an SPS counts: the mask keeps the start bit and the
				// NAL type of the FU header.
				return (data[1] & FuStartAndTypeMask) == FuStartOfSps;
			}

			default:
			{
				return false;
			}
		}
	}

	void H264::ProcessRtpPacket(
		Packet* packet,
		std::unique_ptr<DependencyDescriptor::TemplateDependencyStructure>& templateDependencyStructure)
	{
		std::unique_ptr<DependencyDescriptor> dependencyDescriptor;

		packet->ReadDependencyDescriptor(dependencyDescriptor, templateDependencyStructure);

		// Parse falls back to scanning the payload when no dependency descriptor was produced.
		auto descriptor =
			Parse(packet->GetPayload(), packet->GetPayloadLength(), dependencyDescriptor.get());

		packet->SetPayloadDescriptorHandler(new PayloadDescriptorHandler(std::move(descriptor)));
	}

	/* PayloadDescriptor. */

	void H264::PayloadDescriptor::Dump(int indentation) const
	{
		LogDump(indentation, "<H264::PayloadDescriptor>");
		LogDump(
			indentation, "  startOfFrame:%hhu|endOfFrame:%hhu", this->startOfFrame, this->endOfFrame);
		LogDump(indentation, "  spatialLayer:%hhu", this->spatialLayer);
		LogDump(indentation, "  temporalLayer:%hhu", this->temporalLayer);
		LogDump(indentation, "  isKeyFrame: %s", this->isKeyFrame ? "true" : "false");
		LogDump(indentation, "</H264::PayloadDescriptor>");
	}

	/* PayloadDescriptorHandler. */

	bool H264::PayloadDescriptorHandler::Process(
		Codecs::EncodingContext* context, Packet* /*packet*/, bool& /*marker*/)
	{
		Assert(context->GetTargetTemporalLayer() >= 0, "target temporal layer cannot be -1");

		const int16_t target = context->GetTargetTemporalLayer();
		const int16_t packetLayer = this->payloadDescriptor->temporalLayer;

		// Only the temporal layer filters here; the spatial layer is not consulted and the marker
		// is left untouched.
		if (packetLayer > target)
		{
			return false;
		}

		// Up as soon as a packet of a higher wanted layer arrives, down at once.
		const int16_t current = std::max(context->GetCurrentTemporalLayer(), packetLayer);

		// With target 2 and current -1, a layer-1 packet makes current 1. If the target then drops
		// to 0, the next layer-0 packet gives max(1, 0) = 1, clamped to 0.
		context->SetCurrentTemporalLayer(std::min(current, target));

		return true;
	}
} // namespace RTC::RTP::Codecs
