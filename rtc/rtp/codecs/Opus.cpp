#define QV_CLASS "RTC::RTP::Codecs::Opus"

#include "rtc/rtp/codecs/Opus.hpp"

#include "rtc/rtp/Packet.hpp"
#include "worker/Logger.hpp"

namespace RTC::RTP::Codecs
{
	/* Class methods. */

	std::unique_ptr<Opus::PayloadDescriptor> Opus::Parse(const uint8_t* data, size_t length)
	{
		if (length == 0u)
		{
			return nullptr;
		}

		auto descriptor = std::make_unique<PayloadDescriptor>();

		descriptor->stereo = (data[0] >> 2) & 0x01;
		descriptor->code = data[0] & 0x03;

		switch (descriptor->code)
		{
			case CodeTwoFramesDifferentSizes:
			{
				// A frame-length byte must follow; with it alone both frames are
				// empty.
				if (length == 1u)
				{
					return nullptr;
				}

				descriptor->isDtx = length == 2u;

				break;
			}

			case CodeArbitraryFrames:
			{
				// The frame-count byte must follow.
				if (length == 1u)
				{
					return nullptr;
				}

				break;
			}

			default:
			{
				// One frame or two of equal size: no frame data at all is DTX.
				descriptor->isDtx = length == 1u;

				break;
			}
		}

		return descriptor;
	}

	void Opus::ProcessRtpPacket(Packet* packet)
	{
		auto descriptor = Parse(packet->GetPayload(), packet->GetPayloadLength());

		if (descriptor)
		{
			packet->SetPayloadDescriptorHandler(new PayloadDescriptorHandler(std::move(descriptor)));
		}
	}

	/* PayloadDescriptor. */

	void Opus::PayloadDescriptor::Dump(int indentation) const
	{
		LogDump(indentation, "<Opus::PayloadDescriptor>");
		LogDump(indentation, "  stereo: %hhu", this->stereo);
		LogDump(indentation, "  code: %hhu", this->code);
		LogDump(indentation, "  is dtx: %s", this->isDtx ? "true" : "false");
		LogDump(indentation, "</Opus::PayloadDescriptor>");
	}

	/* PayloadDescriptorHandler. */

	bool Opus::PayloadDescriptorHandler::Process(
		Codecs::EncodingContext* context, Packet* /*packet*/, bool& /*marker*/)
	{
		return !(this->payloadDescriptor->isDtx && context->GetIgnoreDtx());
	}
} // namespace RTC::RTP::Codecs
