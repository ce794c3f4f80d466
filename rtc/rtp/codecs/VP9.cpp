#define QV_CLASS "RTC::RTP::Codecs::VP9"

#include "rtc/rtp/codecs/VP9.hpp"

#include "rtc/rtp/Packet.hpp"
#include "worker/Logger.hpp"

namespace RTC::RTP::Codecs
{
	namespace
	{
		// A limit of -1 (no layer chosen yet) admits every layer.
		bool AboveLimit(uint8_t layer, int16_t limit)
		{
			return layer > static_cast<uint16_t>(limit);
		}
	} // namespace

	/* Class methods. */

	std::unique_ptr<VP9::PayloadDescriptor> VP9::Parse(const uint8_t* data, size_t length)
	{
		if (length == 0u)
		{
			return nullptr;
		}

		auto descriptor = std::make_unique<PayloadDescriptor>();
		size_t offset { 0u };
		const uint8_t byte0 = data[offset++];

		descriptor->i = (byte0 >> 7) & 0x01;
		descriptor->p = (byte0 >> 6) & 0x01;
		descriptor->l = (byte0 >> 5) & 0x01;
		descriptor->f = (byte0 >> 4) & 0x01;
		descriptor->b = (byte0 >> 3) & 0x01;
		descriptor->e = (byte0 >> 2) & 0x01;
		descriptor->v = (byte0 >> 1) & 0x01;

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
		}

		if (!descriptor->l)
		{
			descriptor->isKeyFrame = !descriptor->p && descriptor->b;

			return descriptor;
		}

		// The layer byte and at least one byte after it (TL0PICIDX in
		// non-flexible mode, a reference index or the payload otherwise).
		if (offset + 1u >= length)
		{
			return nullptr;
		}

		const uint8_t layers = data[offset++];

		descriptor->tlIndex = (layers >> 5) & 0x07;
		descriptor->switchingUpPoint = (layers >> 4) & 0x01;
		descriptor->slIndex = (layers >> 1) & 0x07;
		descriptor->interLayerDependency = layers & 0x01;
		descriptor->hasSlIndex = true;
		descriptor->hasTlIndex = true;

		if (!descriptor->f)
		{
			descriptor->tl0PictureIndex = data[offset];
			descriptor->hasTl0PictureIndex = true;
		}

		descriptor->isKeyFrame = !descriptor->p && descriptor->b && descriptor->slIndex == 0u;

		return descriptor;
	}

	void VP9::ProcessRtpPacket(Packet* packet)
	{
		auto descriptor = Parse(packet->GetPayload(), packet->GetPayloadLength());

		if (descriptor)
		{
			packet->SetPayloadDescriptorHandler(new PayloadDescriptorHandler(std::move(descriptor)));
		}
	}

	/* PayloadDescriptor. */

	void VP9::PayloadDescriptor::Dump(int indentation) const
	{
		LogDump(indentation, "<VP9::PayloadDescriptor>");
		LogDump(
			indentation, "  i:%hhu|p:%hhu|l:%hhu|f:%hhu|b:%hhu|e:%hhu|v:%hhu", this->i, this->p, this->l,
			this->f, this->b, this->e, this->v);
		LogDump(indentation, "  pictureId: %hu", this->pictureId);
		LogDump(indentation, "  slIndex: %hhu", this->slIndex);
		LogDump(indentation, "  tlIndex: %hhu", this->tlIndex);
		LogDump(indentation, "  tl0PictureIndex: %hhu", this->tl0PictureIndex);
		LogDump(indentation, "  interLayerDependency: %hhu", this->interLayerDependency);
		LogDump(indentation, "  switchingUpPoint: %hhu", this->switchingUpPoint);
		LogDump(indentation, "  isKeyFrame: %s", Flag(this->isKeyFrame));
		LogDump(indentation, "  hasPictureId: %s", Flag(this->hasPictureId));
		LogDump(indentation, "  hasOneBytePictureId: %s", Flag(this->hasOneBytePictureId));
		LogDump(indentation, "  hasTwoBytesPictureId: %s", Flag(this->hasTwoBytesPictureId));
		LogDump(indentation, "  hasTl0PictureIndex: %s", Flag(this->hasTl0PictureIndex));
		LogDump(indentation, "  hasSlIndex: %s", Flag(this->hasSlIndex));
		LogDump(indentation, "  hasTlIndex: %s", Flag(this->hasTlIndex));
		LogDump(indentation, "</VP9::PayloadDescriptor>");
	}

	/* PayloadDescriptorHandler. */

	uint8_t VP9::PayloadDescriptorHandler::GetSpatialLayer() const
	{
		return this->payloadDescriptor->hasSlIndex ? this->payloadDescriptor->slIndex : 0u;
	}

	uint8_t VP9::PayloadDescriptorHandler::GetTemporalLayer() const
	{
		return this->payloadDescriptor->hasTlIndex ? this->payloadDescriptor->tlIndex : 0u;
	}

	bool VP9::PayloadDescriptorHandler::Process(
		Codecs::EncodingContext* context, Packet* /*packet*/, bool& marker)
	{
		Assert(context->GetTargetSpatialLayer() >= 0, "target spatial layer cannot be -1");
		Assert(context->GetTargetTemporalLayer() >= 0, "target temporal layer cannot be -1");

		auto* vp9Context = static_cast<VP9::EncodingContext*>(context);
		const auto& descriptor = *this->payloadDescriptor;
		const uint8_t packetSpatialLayer = GetSpatialLayer();
		const uint8_t packetTemporalLayer = GetTemporalLayer();

		if (
			packetSpatialLayer >= vp9Context->GetSpatialLayers() ||
			packetTemporalLayer >= vp9Context->GetTemporalLayers())
		{
			LogWarnTag(rtp, "too high packet layers %hhu:%hhu", packetSpatialLayer, packetTemporalLayer);

			return false;
		}

		int16_t nextSpatialLayer = vp9Context->GetCurrentSpatialLayer();
		int16_t nextTemporalLayer = vp9Context->GetCurrentTemporalLayer();

		const bool sync = vp9Context->needsSync && descriptor.hasPictureId;

		if (sync)
		{
			vp9Context->pictureIdUnwrapper.Reset();
		}

		// A 7-bit id is compared in 15 bits only once unwrapped: after 127 -> 0
		// every later picture would otherwise look older than 127.
		const uint16_t inputPictureId =
			descriptor.hasPictureId
				? vp9Context->pictureIdUnwrapper.Input(descriptor.pictureId, descriptor.hasOneBytePictureId)
				: 0u;

		if (sync)
		{
			vp9Context->pictureIdManager.Sync(static_cast<uint16_t>(inputPictureId - 1u));
			vp9Context->needsSync = false;
		}

		const bool isOldPicture =
			descriptor.hasPictureId && RTC::SeqManager<uint16_t, 15>::IsSeqLowerThan(
																	 inputPictureId, vp9Context->pictureIdManager.GetMaxInput());

		const int16_t spatialLimit =
			SpatialLimit(vp9Context, isOldPicture, inputPictureId, nextSpatialLayer, nextTemporalLayer);

		if (AboveLimit(packetSpatialLayer, spatialLimit))
		{
			return false;
		}

		// K-SVC: predicted frames of other spatial layers than the one forwarded
		// are of no use to the receiver.
		if (vp9Context->IsKSvc() && descriptor.p && packetSpatialLayer != spatialLimit)
		{
			return false;
		}

		const int16_t temporalLimit =
			TemporalLimit(vp9Context, isOldPicture, inputPictureId, nextTemporalLayer);

		if (AboveLimit(packetTemporalLayer, temporalLimit))
		{
			return false;
		}

		if (packetSpatialLayer == nextSpatialLayer && descriptor.e)
		{
			marker = true;
		}

		if (descriptor.hasPictureId)
		{
			uint16_t pictureId;

			vp9Context->pictureIdManager.Input(inputPictureId, pictureId);
		}

		// A packet without a picture id records its change at picture id 0.
		if (nextSpatialLayer != vp9Context->GetCurrentSpatialLayer())
		{
			vp9Context->GetSpatialPictureIdList().Push(inputPictureId, nextSpatialLayer);
			vp9Context->SetCurrentSpatialLayer(nextSpatialLayer);
		}

		if (nextTemporalLayer != vp9Context->GetCurrentTemporalLayer())
		{
			vp9Context->GetTemporalPictureIdList().Push(inputPictureId, nextTemporalLayer);
			vp9Context->SetCurrentTemporalLayer(nextTemporalLayer);
		}

		return true;
	}

	int16_t VP9::PayloadDescriptorHandler::SpatialLimit(
		VP9::EncodingContext* context, bool isOldPicture, uint16_t pictureId, int16_t& nextSpatialLayer,
		int16_t& nextTemporalLayer) const
	{
		const auto& descriptor = *this->payloadDescriptor;
		const int16_t current = context->GetCurrentSpatialLayer();
		const int16_t target = context->GetTargetSpatialLayer();

		// A late packet is judged by the layer in force when its picture went out.
		if (isOldPicture)
		{
			const int16_t layer = context->GetSpatialPictureIdList().GetLayer(pictureId);

			return layer != -1 ? layer : current;
		}

		// Up at a key frame; down at a key frame in K-SVC, and in full SVC at the
		// end of a frame of the target layer, which all higher layers depend on.
		const bool switchNow =
			(target > current && descriptor.isKeyFrame) ||
			(target < current &&
			 (context->IsKSvc() ? descriptor.isKeyFrame : GetSpatialLayer() == target && descriptor.e));

		if (switchNow)
		{
			nextSpatialLayer = target;
			nextTemporalLayer = 0;
		}

		return nextSpatialLayer;
	}

	int16_t VP9::PayloadDescriptorHandler::TemporalLimit(
		VP9::EncodingContext* context, bool isOldPicture, uint16_t pictureId,
		int16_t& nextTemporalLayer) const
	{
		const auto& descriptor = *this->payloadDescriptor;
		const int16_t current = context->GetCurrentTemporalLayer();
		const int16_t target = context->GetTargetTemporalLayer();
		const int16_t packetLayer = GetTemporalLayer();

		if (isOldPicture)
		{
			const int16_t layer = context->GetTemporalPictureIdList().GetLayer(pictureId);

			return layer != -1 ? layer : current;
		}

		// Up at the start of a frame that is a switching-up point, to the
		// packet's own layer even above the target (the end of a target-layer
		// frame brings it back down); down at the end of a frame of the target
		// layer.
		if (
			target > current && current < packetLayer && (current == -1 || descriptor.switchingUpPoint) &&
			descriptor.b)
		{
			nextTemporalLayer = packetLayer;
		}
		else if (target < current && packetLayer == target && descriptor.e)
		{
			nextTemporalLayer = target;
		}

		return nextTemporalLayer;
	}
} // namespace RTC::RTP::Codecs
