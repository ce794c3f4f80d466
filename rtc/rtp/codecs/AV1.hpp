#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "rtc/rtp/codecs/DependencyDescriptor.hpp"
#include "rtc/rtp/codecs/DescriptorHandler.hpp"
#include "rtc/rtp/codecs/EncodingContext.hpp"
#include "rtc/rtp/codecs/PayloadDescriptor.hpp"

namespace RTC::RTP
{
	class Packet;
} // namespace RTC::RTP

namespace RTC::RTP::Codecs
{
	// AV1 packets carry their layers, frame boundaries and key frames in the
	// dependency-descriptor header extension, not in the payload; each consumer
	// gets the packets of its target spatial and temporal layers.
	class AV1
	{
	public:
		class PayloadDescriptor : public Codecs::PayloadDescriptor
		{
		public:
			// Limits of the active decode targets to write for one send.
			class Encoder : public Codecs::PayloadDescriptor::Encoder
			{
			public:
				Encoder(uint16_t spatialLayer, uint16_t temporalLayer)
						: maxSpatialLayer(spatialLayer), maxTemporalLayer(temporalLayer)
				{
				}

			public:
				void Encode(PayloadDescriptor* payloadDescriptor) const;

			public:
				uint16_t maxSpatialLayer;
				uint16_t maxTemporalLayer;
			};

		public:
			explicit PayloadDescriptor(std::unique_ptr<DependencyDescriptor> descriptor);

		public:
			void Dump(int indentation) const override;
			void UpdateActiveDecodeTargets(uint16_t maxSpatialLayer, uint16_t maxTemporalLayer);
			// With the limits held in `encoder`, if any.
			void Encode();
			void Restore() {}

		public:
			bool startOfFrame { false };
			bool endOfFrame { false };
			uint16_t frameNumber { 0u };
			uint8_t spatialLayer { 0u };
			uint8_t temporalLayer { 0u };
			std::unique_ptr<DependencyDescriptor> dependencyDescriptor;
			// The packet carried a template dependency structure.
			bool isKeyFrame { false };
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
			bool needsSync { false };
		};

		class PayloadDescriptorHandler : public DescriptorHandler<PayloadDescriptor>
		{
		public:
			using DescriptorHandler::DescriptorHandler;

		public:
			bool Process(Codecs::EncodingContext* context, Packet* packet, bool& marker) override;
			void RtpPacketChanged(Packet* packet) override;
			std::unique_ptr<Codecs::PayloadDescriptor::Encoder> GetEncoder() const override;
			void Encode(Packet* packet, Codecs::PayloadDescriptor::Encoder* encoder) override;
			void Restore(Packet* /*packet*/) override {}
			uint8_t GetSpatialLayer() const override { return this->payloadDescriptor->spatialLayer; }
			uint8_t GetTemporalLayer() const override { return this->payloadDescriptor->temporalLayer; }
			bool IsKeyFrame() const override { return this->payloadDescriptor->isKeyFrame; }
		};

	public:
		// Takes the descriptor out of `dependencyDescriptor`; null when it is
		// empty.
		static std::unique_ptr<PayloadDescriptor>
		Parse(std::unique_ptr<DependencyDescriptor>& dependencyDescriptor);
		static void ProcessRtpPacket(
			Packet* packet, std::unique_ptr<DependencyDescriptor::TemplateDependencyStructure>&
												templateDependencyStructure);
	};
} // namespace RTC::RTP::Codecs
