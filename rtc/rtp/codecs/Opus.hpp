#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rtc/rtp/codecs/DescriptorHandler.hpp"
#include "rtc/rtp/codecs/EncodingContext.hpp"
#include "rtc/rtp/codecs/PayloadDescriptor.hpp"

namespace RTC::RTP
{
	class Packet;
} // namespace RTC::RTP

namespace RTC::RTP::Codecs
{
	// Opus (RFC 6716, RFC 7587): tells DTX packets (a TOC byte and no frame
	// data) so that a consumer can leave them out. Nothing is rewritten.
	class Opus
	{
	public:
		class PayloadDescriptor : public Codecs::PayloadDescriptor
		{
		public:
			void Dump(int indentation) const override;

		public:
			uint8_t stereo { 0u };
			uint8_t code { 0u };
			bool isDtx { false };
		};

		class EncodingContext : public Codecs::EncodingContext
		{
		public:
			explicit EncodingContext(const Params& initialParams) : Codecs::EncodingContext(initialParams)
			{
			}

		public:
			void SyncRequired() override { this->needsSync = true; }

		public:
			bool needsSync { false };
		};

		class PayloadDescriptorHandler : public DescriptorHandler<PayloadDescriptor>
		{
		public:
			using DescriptorHandler::DescriptorHandler;

		public:
			bool Process(Codecs::EncodingContext* context, Packet* packet, bool& marker) override;
			uint8_t GetSpatialLayer() const override { return 0u; }
			uint8_t GetTemporalLayer() const override { return 0u; }
			bool IsKeyFrame() const override { return false; }
			bool IsDtx() const { return this->payloadDescriptor->isDtx; }
		};

	public:
		// RFC 6716 section 3.2: frame-count codes of the TOC byte.
		static constexpr uint8_t CodeTwoFramesDifferentSizes { 2u };
		static constexpr uint8_t CodeArbitraryFrames { 3u };

	public:
		// Null for an empty payload, or a code 2 or 3 packet with nothing after
		// its TOC byte. Never logs or throws.
		static std::unique_ptr<PayloadDescriptor> Parse(const uint8_t* data, size_t length);
		static void ProcessRtpPacket(Packet* packet);
	};
} // namespace RTC::RTP::Codecs
