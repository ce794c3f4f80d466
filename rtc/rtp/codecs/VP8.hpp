#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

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
	// VP8 payload descriptor (RFC 7741 section 4.2): temporal-layer filtering
	// per consumer, and picture id and TL0PICIDX rewritten so that each
	// consumer's receiver sees them gap-free across dropped layers and stream
	// switches.
	class VP8
	{
	public:
		class PayloadDescriptor : public Codecs::PayloadDescriptor
		{
		public:
			// The picture id and TL0PICIDX of one consumer's send.
			class Encoder : public Codecs::PayloadDescriptor::Encoder
			{
			public:
				Encoder(uint16_t newPictureId, uint8_t newTl0PictureIndex)
						: pictureId(newPictureId), tl0PictureIndex(newTl0PictureIndex)
				{
				}

			public:
				void Encode(uint8_t* data, const PayloadDescriptor* payloadDescriptor) const;

			public:
				uint16_t pictureId;
				uint8_t tl0PictureIndex;
			};

		public:
			void Dump(int indentation) const override;
			// Rewrites the descriptor bytes at `data` in place.
			void Encode(uint8_t* data, uint16_t newPictureId, uint8_t newTl0PictureIndex) const;
			// With the values of the last rewrite, if any.
			void Encode(uint8_t* data) const;
			// Writes the producer's values back.
			void Restore(uint8_t* data) const;

		public:
			// RFC 7741 section 4.2 fields.
			uint8_t extended { 0u };
			uint8_t nonReference { 0u };
			uint8_t start { 0u };
			uint8_t partitionIndex { 0u };
			uint8_t i { 0u };
			uint8_t l { 0u };
			uint8_t t { 0u };
			uint8_t k { 0u };
			uint16_t pictureId { 0u };
			uint8_t tl0PictureIndex { 0u };
			uint8_t tlIndex { 0u };
			uint8_t y { 0u };
			uint8_t keyIndex { 0u };
			bool isKeyFrame { false };
			bool hasPictureId { false };
			bool hasOneBytePictureId { false };
			bool hasTwoBytesPictureId { false };
			bool hasTl0PictureIndex { false };
			bool hasTlIndex { false };
			// The sender's picture id has 7 bits (also after widening): it wraps
			// at 128.
			bool hasSevenBitPictureId { false };
			// Values of the last rewrite.
			std::optional<Encoder> encoder;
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
			// Picture ids are 15 bits on the wire once widened.
			RTC::SeqManager<uint16_t, 15> pictureIdManager { 0u };
			RTC::SeqManager<uint8_t> tl0PictureIndexManager { 0u };
			bool needsSync { false };
		};

		class PayloadDescriptorHandler : public DescriptorHandler<PayloadDescriptor>
		{
		public:
			using DescriptorHandler::DescriptorHandler;

		public:
			bool Process(Codecs::EncodingContext* context, Packet* packet, bool& marker) override;
			std::unique_ptr<Codecs::PayloadDescriptor::Encoder> GetEncoder() const override;
			void Encode(Packet* packet, Codecs::PayloadDescriptor::Encoder* encoder) override;
			void Restore(Packet* packet) override;
			uint8_t GetSpatialLayer() const override { return 0u; }
			uint8_t GetTemporalLayer() const override;
			bool IsKeyFrame() const override { return this->payloadDescriptor->isKeyFrame; }
			// Used by the receive path when it widens the picture id in place.
			PayloadDescriptor* GetPayloadDescriptor() const { return this->payloadDescriptor.get(); }

		private:
			// Drops the packet when its temporal layer is not wanted and records
			// its picture as not sent; false means dropped.
			bool FilterTemporalLayer(VP8::EncodingContext* context, uint16_t pictureId) const;
		};

	public:
		// Null when the bytes are not a VP8 payload descriptor. Never logs or
		// throws.
		static std::unique_ptr<PayloadDescriptor> Parse(const uint8_t* data, size_t length);
		// Parses the packet's payload, attaches a handler and widens a 7-bit
		// picture id to 15 bits when the buffer has room for it.
		static void ProcessRtpPacket(Packet* packet);
	};
} // namespace RTC::RTP::Codecs
