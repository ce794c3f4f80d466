// Adapts AV1 packets, whose layer data lives in a dependency descriptor header extension, to the
// codec interface. ProcessRtpPacket reads the descriptor with the caller's template structure and
// wraps it in a PayloadDescriptor that caches the frame and layer fields. It then attaches a
// handler to the packet. The handler's Process decides per packet whether it is forwarded and
// moves the encoding context's current layers toward the target. Encode writes the active decode
// targets for the chosen layers back into the descriptor.
#define QV_CLASS "RTC::RTP::Codecs::AV1"

#include "rtc/rtp/codecs/AV1.hpp"

#include "rtc/rtp/Packet.hpp"
#include "worker/Logger.hpp"

namespace RTC::RTP::Codecs
{
	/* Class methods. */

	std::unique_ptr<AV1::PayloadDescriptor>
	AV1::Parse(std::unique_ptr<DependencyDescriptor>& dependencyDescriptor)
	{
		// A packet without a readable descriptor gets no payload descriptor and therefore no
		// handler.
		if (!dependencyDescriptor)
		{
			return nullptr;
		}

		// Moves out of the caller's pointer, which is left null.
		return std::make_unique<PayloadDescriptor>(std::move(dependencyDescriptor));
	}

	void AV1::ProcessRtpPacket(
		Packet* packet,
		std::unique_ptr<DependencyDescriptor::TemplateDependencyStructure>& templateDependencyStructure)
	{
		std::unique_ptr<DependencyDescriptor> dependencyDescriptor;

		packet->ReadDependencyDescriptor(dependencyDescriptor, templateDependencyStructure);

		auto descriptor = Parse(dependencyDescriptor);

		if (descriptor)
		{
			packet->SetPayloadDescriptorHandler(new PayloadDescriptorHandler(std::move(descriptor)));
		}
	}

	/* PayloadDescriptor. */

	AV1::PayloadDescriptor::PayloadDescriptor(std::unique_ptr<DependencyDescriptor> descriptor)
			: startOfFrame(descriptor->IsStartOfFrame()), endOfFrame(descriptor->IsEndOfFrame()),
				frameNumber(descriptor->GetFrameNumber()), spatialLayer(descriptor->GetSpatialLayer()),
				temporalLayer(descriptor->GetTemporalLayer()), dependencyDescriptor(std::move(descriptor)),
				isKeyFrame(this->dependencyDescriptor->IsKeyFrame())
	{
	}

	void AV1::PayloadDescriptor::Dump(int indentation) const
	{
		LogDump(indentation, "<AV1::PayloadDescriptor>");
		this->dependencyDescriptor->Dump(indentation + 1);
		LogDump(indentation, "</AV1::PayloadDescriptor>");
	}

	void AV1::PayloadDescriptor::UpdateActiveDecodeTargets(
		uint16_t maxSpatialLayer, uint16_t maxTemporalLayer)
	{
		this->dependencyDescriptor->UpdateActiveDecodeTargets(maxSpatialLayer, maxTemporalLayer);
	}

	void AV1::PayloadDescriptor::Encode()
	{
		// Without encoder settings, the descriptor is left as it was parsed.
		if (this->encoder.has_value())
		{
			UpdateActiveDecodeTargets(this->encoder->maxSpatialLayer, this->encoder->maxTemporalLayer);
		}
	}

	void AV1::PayloadDescriptor::Encoder::Encode(PayloadDescriptor* payloadDescriptor) const
	{
		payloadDescriptor->UpdateActiveDecodeTargets(this->maxSpatialLayer, this->maxTemporalLayer);
	}

	/* PayloadDescriptorHandler. */

	bool AV1::PayloadDescriptorHandler::Process(
		Codecs::EncodingContext* context, Packet* /*packet*/, bool& marker)
	{
		// Process is only valid once a target layer has been chosen.
		Assert(context->GetTargetSpatialLayer() >= 0, "target spatial layer cannot be -1");
		Assert(context->GetTargetTemporalLayer() >= 0, "target temporal layer cannot be -1");

		const auto& descriptor = *this->payloadDescriptor;
		const int16_t packetSpatialLayer = descriptor.spatialLayer;
		const int16_t packetTemporalLayer = descriptor.temporalLayer;

		// A packet with layers beyond the context's configured counts is refused and leaves the
		// context unchanged.
		if (
			packetSpatialLayer >= context->GetSpatialLayers() ||
			packetTemporalLayer >= context->GetTemporalLayers())
		{
			LogWarnTag(
				rtp, "too high packet layers %hhu:%hhu", descriptor.spatialLayer, descriptor.temporalLayer);

			return false;
		}

		const int16_t currentSpatialLayer = context->GetCurrentSpatialLayer();
		const int16_t currentTemporalLayer = context->GetCurrentTemporalLayer();
		const int16_t targetSpatialLayer = context->GetTargetSpatialLayer();
		const int16_t targetTemporalLayer = context->GetTargetTemporalLayer();
		int16_t nextSpatialLayer = currentSpatialLayer;
		int16_t nextTemporalLayer = currentTemporalLayer;

		// Up at a key frame; down at the end of a frame of the target layer.
		if (
			(targetSpatialLayer > currentSpatialLayer && descriptor.isKeyFrame) ||
			(targetSpatialLayer < currentSpatialLayer && packetSpatialLayer == targetSpatialLayer &&
			 descriptor.endOfFrame))
		{
			// A spatial switch always restarts at temporal layer 0. For example, with current 0:2,
			// target 1:2 and a key frame, next becomes 1:0, and the temporal steps below then
			// raise it again.
			nextSpatialLayer = targetSpatialLayer;
			nextTemporalLayer = 0;
		}

		// Packets of spatial layers above the one being forwarded are dropped.
		if (packetSpatialLayer > nextSpatialLayer)
		{
			return false;
		}

		// Up at once to the layer of any higher packet, even above the target
		// (the end of a target-layer frame brings it back down); down at the end
		// of a frame of the target layer.
		if (targetTemporalLayer > currentTemporalLayer && packetTemporalLayer > currentTemporalLayer)
		{
			nextTemporalLayer = packetTemporalLayer;
		}
		else if (
			targetTemporalLayer < currentTemporalLayer && packetTemporalLayer == targetTemporalLayer &&
			descriptor.endOfFrame)
		{
			nextTemporalLayer = packetTemporalLayer;
		}

		// With current temporal 1, a packet of temporal 2 is dropped unless the step above just
		// raised next to 2.
		if (packetTemporalLayer > nextTemporalLayer)
		{
			return false;
		}

		// The marker goes on the end of a frame of the highest forwarded spatial layer, so the
		// receiver still sees frames end even though higher layers are dropped.
		if (packetSpatialLayer == nextSpatialLayer && descriptor.endOfFrame)
		{
			marker = true;
		}

		// The context only changes for packets that are forwarded.
		context->SetCurrentSpatialLayer(nextSpatialLayer);
		context->SetCurrentTemporalLayer(nextTemporalLayer);

		return true;
	}

	void AV1::PayloadDescriptorHandler::RtpPacketChanged(Packet* packet)
	{
		if (this->payloadDescriptor->dependencyDescriptor)
		{
			this->payloadDescriptor->dependencyDescriptor->UpdateListener(packet);
		}
	}

	std::unique_ptr<Codecs::PayloadDescriptor::Encoder>
	AV1::PayloadDescriptorHandler::GetEncoder() const
	{
		// Null means the consumer has no layer rewriting to do.
		if (!this->payloadDescriptor->encoder.has_value())
		{
			return nullptr;
		}

		// The encoder is a copy of the descriptor's settings, owned by the caller.
		return std::make_unique<PayloadDescriptor::Encoder>(*this->payloadDescriptor->encoder);
	}

	void
	AV1::PayloadDescriptorHandler::Encode(Packet* packet, Codecs::PayloadDescriptor::Encoder* encoder)
	{
		// The rewritten bytes reach the packet through the descriptor's listener.
		if (encoder)
		{
			// The descriptor is pointed at this packet first, so the encode that follows writes
			// into it.
			RtpPacketChanged(packet);
			static_cast<PayloadDescriptor::Encoder*>(encoder)->Encode(this->payloadDescriptor.get());
		}
	}
} // namespace RTC::RTP::Codecs
