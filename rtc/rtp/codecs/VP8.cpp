#define QV_CLASS "RTC::RTP::Codecs::VP8"

#include "rtc/rtp/codecs/VP8.hpp"

#include "rtc/rtp/Packet.hpp"
#include "worker/Logger.hpp"

namespace RTC::RTP::Codecs
{
	namespace
	{
		// Payload offset of the picture id (after the first byte and the X byte).
		constexpr size_t PictureIdOffset { 2u };
	} // namespace

	/* Class methods. */

	std::unique_ptr<VP8::PayloadDescriptor> VP8::Parse(const uint8_t* data, size_t length)
	{
		if (length == 0u)
		{
			return nullptr;
		}

		auto descriptor = std::make_unique<PayloadDescriptor>();
		size_t offset { 0u };
		const uint8_t byte0 = data[offset++];

		descriptor->extended = (byte0 >> 7) & 0x01;
		descriptor->nonReference = (byte0 >> 5) & 0x01;
		descriptor->start = (byte0 >> 4) & 0x01;
		descriptor->partitionIndex = byte0 & 0x07;

		if (descriptor->extended)
		{
			if (offset >= length)
			{
				return nullptr;
			}

			const uint8_t byte1 = data[offset++];

			descriptor->i = (byte1 >> 7) & 0x01;
			descriptor->l = (byte1 >> 6) & 0x01;
			descriptor->t = (byte1 >> 5) & 0x01;
			descriptor->k = (byte1 >> 4) & 0x01;
		}

		if (descriptor->i)
		{
			bool twoBytes { false };

			if (!PayloadDescriptor::ReadPictureId(data, length, offset, descriptor->pictureId, twoBytes))
			{
				return nullptr;
			}

			descriptor->hasPictureId = true;
			descriptor->hasTwoBytesPictureId = twoBytes;
			descriptor->hasOneBytePictureId = !twoBytes;
			descriptor->hasSevenBitPictureId = !twoBytes;
		}

		if (descriptor->l)
		{
			if (offset >= length)
			{
				return nullptr;
			}

			descriptor->tl0PictureIndex = data[offset++];
			descriptor->hasTl0PictureIndex = true;
		}

		if (descriptor->t || descriptor->k)
		{
			if (offset >= length)
			{
				return nullptr;
			}

			const uint8_t byte = data[offset++];

			descriptor->tlIndex = (byte >> 6) & 0x03;
			descriptor->y = (byte >> 5) & 0x01;
			descriptor->keyIndex = byte & 0x1F;
			descriptor->hasTlIndex = true;
		}

		// RFC 7741 section 4.3: bit 0 of the VP8 payload header is the inverse
		// key-frame flag, meaningful at the start of partition 0.
		descriptor->isKeyFrame = descriptor->start && descriptor->partitionIndex == 0u &&
														 offset < length && (data[offset] & 0x01) == 0u;

		return descriptor;
	}

	void VP8::ProcessRtpPacket(Packet* packet)
	{
		auto descriptor = Parse(packet->GetPayload(), packet->GetPayloadLength());

		if (!descriptor)
		{
			return;
		}

		// Widening a 7-bit picture id to 15 bits lets every consumer count on a
		// 15-bit picture id from here on. It needs one spare byte in the buffer;
		// without one the packet goes on as received (and a rewrite keeps to 7
		// bits) rather than failing on a received packet.
		const bool widen = descriptor->hasOneBytePictureId &&
											 packet->GetLength() - packet->GetPaddingLength() < packet->GetBufferLength();

		auto* handler = new PayloadDescriptorHandler(std::move(descriptor));

		packet->SetPayloadDescriptorHandler(handler);

		if (!widen)
		{
			return;
		}

		auto* widened = handler->GetPayloadDescriptor();

		packet->ShiftPayload(PictureIdOffset, 1);
		packet->GetPayload()[PictureIdOffset] = PayloadDescriptor::TwoBytesPictureIdFlag;
		widened->hasOneBytePictureId = false;
		widened->hasTwoBytesPictureId = true;
	}

	/* PayloadDescriptor. */

	void VP8::PayloadDescriptor::Dump(int indentation) const
	{
		LogDump(indentation, "<VP8::PayloadDescriptor>");
		LogDump(indentation, "  i:%hhu|l:%hhu|t:%hhu|k:%hhu", this->i, this->l, this->t, this->k);
		LogDump(indentation, "  extended: %hhu", this->extended);
		LogDump(indentation, "  nonReference: %hhu", this->nonReference);
		LogDump(indentation, "  start: %hhu", this->start);
		LogDump(indentation, "  partitionIndex: %hhu", this->partitionIndex);
		LogDump(indentation, "  pictureId: %hu", this->pictureId);
		LogDump(indentation, "  tl0PictureIndex: %hhu", this->tl0PictureIndex);
		LogDump(indentation, "  tlIndex: %hhu", this->tlIndex);
		LogDump(indentation, "  y: %hhu", this->y);
		LogDump(indentation, "  keyIndex: %hhu", this->keyIndex);
		LogDump(indentation, "  isKeyFrame: %s", Flag(this->isKeyFrame));
		LogDump(indentation, "  hasPictureId: %s", Flag(this->hasPictureId));
		LogDump(indentation, "  hasOneBytePictureId: %s", Flag(this->hasOneBytePictureId));
		LogDump(indentation, "  hasTwoBytesPictureId: %s", Flag(this->hasTwoBytesPictureId));
		LogDump(indentation, "  hasTl0PictureIndex: %s", Flag(this->hasTl0PictureIndex));
		LogDump(indentation, "  hasTlIndex: %s", Flag(this->hasTlIndex));
		LogDump(indentation, "</VP8::PayloadDescriptor>");
	}

	void VP8::PayloadDescriptor::Encode(
		uint8_t* data, uint16_t newPictureId, uint8_t newTl0PictureIndex) const
	{
		Assert(data != nullptr, "data is nullptr");

		if (!this->extended)
		{
			return;
		}

		size_t offset { PictureIdOffset };

		if (this->i)
		{
			if (this->hasTwoBytesPictureId)
			{
				data[offset] = static_cast<uint8_t>(
					PayloadDescriptor::TwoBytesPictureIdFlag | ((newPictureId >> 8) & 0x7F));
				data[offset + 1u] = static_cast<uint8_t>(newPictureId);
				offset += 2u;
			}
			else
			{
				if (newPictureId > 0x7F)
				{
					LogDebugTag(rtp, "casting pictureId value to one byte");
				}

				// Seven bits only: bit 7 is the M flag and must stay clear.
				data[offset] = static_cast<uint8_t>(newPictureId & 0x7F);
				offset += 1u;
			}
		}

		if (this->l)
		{
			data[offset] = newTl0PictureIndex;
		}
	}

	void VP8::PayloadDescriptor::Encode(uint8_t* data) const
	{
		if (this->encoder.has_value())
		{
			Encode(data, this->encoder->pictureId, this->encoder->tl0PictureIndex);
		}
	}

	void VP8::PayloadDescriptor::Restore(uint8_t* data) const
	{
		if (this->hasPictureId && this->hasTl0PictureIndex)
		{
			Encode(data, this->pictureId, this->tl0PictureIndex);
		}
	}

	void VP8::PayloadDescriptor::Encoder::Encode(
		uint8_t* data, const PayloadDescriptor* payloadDescriptor) const
	{
		payloadDescriptor->Encode(data, this->pictureId, this->tl0PictureIndex);
	}

	/* PayloadDescriptorHandler. */

	uint8_t VP8::PayloadDescriptorHandler::GetTemporalLayer() const
	{
		return this->payloadDescriptor->hasTlIndex ? this->payloadDescriptor->tlIndex : 0u;
	}

	bool VP8::PayloadDescriptorHandler::Process(
		Codecs::EncodingContext* context, Packet* packet, bool& /*marker*/)
	{
		Assert(context->GetTargetTemporalLayer() >= 0, "target temporal layer cannot be -1");

		auto* vp8Context = static_cast<VP8::EncodingContext*>(context);
		auto& descriptor = *this->payloadDescriptor;
		const bool sync =
			vp8Context->needsSync && descriptor.hasPictureId && descriptor.hasTl0PictureIndex;

		if (sync)
		{
			vp8Context->pictureIdUnwrapper.Reset();
		}

		const uint16_t inputPictureId = descriptor.hasPictureId
																			? vp8Context->pictureIdUnwrapper.Input(
																					descriptor.pictureId, descriptor.hasSevenBitPictureId)
																			: 0u;

		if (sync)
		{
			vp8Context->pictureIdManager.Sync(static_cast<uint16_t>(inputPictureId - 1u));
			vp8Context->tl0PictureIndexManager.Sync(
				static_cast<uint8_t>(descriptor.tl0PictureIndex - 1u));
			vp8Context->needsSync = false;
		}

		if (!FilterTemporalLayer(vp8Context, inputPictureId))
		{
			return false;
		}

		const int16_t packetLayer = descriptor.hasTlIndex ? descriptor.tlIndex : 0;
		const int16_t target = vp8Context->GetTargetTemporalLayer();
		int16_t currentLayer = vp8Context->GetCurrentTemporalLayer();

		// Up only at a layer-sync packet of the target layer (the filter let it
		// through), down at once.
		if (!descriptor.hasTlIndex)
		{
			currentLayer = 0;
		}
		else if (packetLayer == target || currentLayer > target)
		{
			currentLayer = target;
		}

		uint16_t pictureId { 0u };
		uint8_t tl0PictureIndex { 0u };

		if (descriptor.hasPictureId && !vp8Context->pictureIdManager.Input(inputPictureId, pictureId))
		{
			return false;
		}

		if (
			descriptor.hasTl0PictureIndex &&
			!vp8Context->tl0PictureIndexManager.Input(descriptor.tl0PictureIndex, tl0PictureIndex))
		{
			return false;
		}

		vp8Context->SetCurrentTemporalLayer(currentLayer);

		// Above the current layer (a layer-sync packet below the target, or one
		// the filter could not judge): not sent, but the ids it took stay taken.
		if (currentLayer < packetLayer)
		{
			return false;
		}

		if (descriptor.hasPictureId && descriptor.hasTl0PictureIndex)
		{
			descriptor.encoder.emplace(pictureId, tl0PictureIndex);
			descriptor.Encode(packet->GetPayload(), pictureId, tl0PictureIndex);
		}

		return true;
	}

	bool VP8::PayloadDescriptorHandler::FilterTemporalLayer(
		VP8::EncodingContext* context, uint16_t pictureId) const
	{
		const auto& descriptor = *this->payloadDescriptor;

		// Packets of pictures older than the newest one were decided with their
		// picture; the picture-id manager remembers what was dropped.
		if (
			!descriptor.hasPictureId || !descriptor.hasTlIndex || !descriptor.hasTl0PictureIndex ||
			RTC::SeqManager<uint16_t, 15>::IsSeqLowerThan(
				pictureId, context->pictureIdManager.GetMaxInput()))
		{
			return true;
		}

		const int16_t packetLayer = descriptor.tlIndex;

		if (
			packetLayer <= context->GetTargetTemporalLayer() &&
			(descriptor.y || packetLayer <= context->GetCurrentTemporalLayer()))
		{
			return true;
		}

		// Recorded as dropped, so that the ids the receiver sees stay gap-free.
		// TL0PICIDX counts layer-0 pictures only.
		context->pictureIdManager.Drop(pictureId);

		if (packetLayer == 0)
		{
			context->tl0PictureIndexManager.Drop(descriptor.tl0PictureIndex);
		}

		return false;
	}

	std::unique_ptr<Codecs::PayloadDescriptor::Encoder>
	VP8::PayloadDescriptorHandler::GetEncoder() const
	{
		if (!this->payloadDescriptor->encoder.has_value())
		{
			return nullptr;
		}

		return std::make_unique<PayloadDescriptor::Encoder>(*this->payloadDescriptor->encoder);
	}

	void
	VP8::PayloadDescriptorHandler::Encode(Packet* packet, Codecs::PayloadDescriptor::Encoder* encoder)
	{
		if (!encoder)
		{
			return;
		}

		static_cast<PayloadDescriptor::Encoder*>(encoder)->Encode(
			packet->GetPayload(), this->payloadDescriptor.get());
	}

	void VP8::PayloadDescriptorHandler::Restore(Packet* packet)
	{
		this->payloadDescriptor->Restore(packet->GetPayload());
	}
} // namespace RTC::RTP::Codecs
