#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rtc/rtp/SeqManager.hpp"
#include "rtc/rtp/codecs/DescriptorHandler.hpp"
#include "rtc/rtp/codecs/EncodingContext.hpp"
#include "rtc/rtp/codecs/PayloadDescriptor.hpp"
#include "rtc/rtp/codecs/PictureIdUnwrapper.hpp"

namespace RTC::RTP
{
	class Packet;
} // namespace RTC::RTP

namespace RTC::RTP::Codecs
{
	// VP9 payload descriptor (RFC 9628 section 4.2): spatial and temporal layer
	// selection per consumer, switching only where the stream allows it (key
	// frames, ends of frames, switching-up points), full SVC and K-SVC. The
	// descriptor itself is forwarded unchanged.
	class VP9
	{
	public:
		class PayloadDescriptor : public Codecs::PayloadDescriptor
		{
		public:
			void Dump(int indentation) const override;

		public:
			uint8_t i { 0u };
			uint8_t p { 0u };
			uint8_t l { 0u };
			uint8_t f { 0u };
			uint8_t b { 0u };
			uint8_t e { 0u };
			uint8_t v { 0u };
			uint16_t pictureId { 0u };
			uint8_t slIndex { 0u };
			uint8_t tlIndex { 0u };
			uint8_t tl0PictureIndex { 0u };
			uint8_t switchingUpPoint { 0u };
			uint8_t interLayerDependency { 0u };
			bool isKeyFrame { false };
			bool hasPictureId { false };
			bool hasOneBytePictureId { false };
			bool hasTwoBytesPictureId { false };
			bool hasSlIndex { false };
			bool hasTl0PictureIndex { false };
			bool hasTlIndex { false };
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
			PictureIdUnwrapper pictureIdUnwrapper;
			// Tells the newest picture forwarded; its outputs are not used.
			RTC::SeqManager<uint16_t, 15> pictureIdManager { 0u };
			bool needsSync { false };
		};

		class PayloadDescriptorHandler : public DescriptorHandler<PayloadDescriptor>
		{
		public:
			using DescriptorHandler::DescriptorHandler;

		public:
			bool Process(Codecs::EncodingContext* context, Packet* packet, bool& marker) override;
			uint8_t GetSpatialLayer() const override;
			uint8_t GetTemporalLayer() const override;
			bool IsKeyFrame() const override { return this->payloadDescriptor->isKeyFrame; }

		private:
			// The highest spatial layer this packet may have; moves `nextSpatialLayer`
			// and `nextTemporalLayer` at an allowed switch.
			// `pictureId` is the unwrapped one, and set when `isOldPicture`.
			int16_t SpatialLimit(
				VP9::EncodingContext* context, bool isOldPicture, uint16_t pictureId,
				int16_t& nextSpatialLayer, int16_t& nextTemporalLayer) const;
			int16_t TemporalLimit(
				VP9::EncodingContext* context, bool isOldPicture, uint16_t pictureId,
				int16_t& nextTemporalLayer) const;
		};

	public:
		// Null when the bytes are not a VP9 payload descriptor. Never logs or
		// throws.
		static std::unique_ptr<PayloadDescriptor> Parse(const uint8_t* data, size_t length);
		static void ProcessRtpPacket(Packet* packet);
	};
} // namespace RTC::RTP::Codecs
