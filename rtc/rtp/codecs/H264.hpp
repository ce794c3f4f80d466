#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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
	// H264 (RFC 6184) carries no layer descriptor of its own: key frames come
	// from the NAL units, or, when the sender adds one, frames and layers from
	// the dependency-descriptor header extension. Nothing is rewritten.
	class H264
	{
	public:
		class PayloadDescriptor : public Codecs::PayloadDescriptor
		{
		public:
			void Dump(int indentation) const override;

		public:
			uint8_t startOfFrame { 0u };
			uint8_t endOfFrame { 0u };
			uint8_t spatialLayer { 0u };
			uint8_t temporalLayer { 0u };
			bool isKeyFrame { false };
		};

		class EncodingContext : public Codecs::EncodingContext
		{
		public:
			explicit EncodingContext(const Params& initialParams) : Codecs::EncodingContext(initialParams)
			{
			}

		public:
			// Layers switch at any packet: there is nothing to re-synchronise.
			void SyncRequired() override {}
		};

		class PayloadDescriptorHandler : public DescriptorHandler<PayloadDescriptor>
		{
		public:
			using DescriptorHandler::DescriptorHandler;

		public:
			bool Process(Codecs::EncodingContext* context, Packet* packet, bool& marker) override;
			// Spatial layers are not selected for H264.
			uint8_t GetSpatialLayer() const override { return 0u; }
			uint8_t GetTemporalLayer() const override { return this->payloadDescriptor->temporalLayer; }
			bool IsKeyFrame() const override { return this->payloadDescriptor->isKeyFrame; }
		};

	public:
		// RFC 6184 section 5.2 and 5.4.
		static constexpr uint8_t NalTypeMask { 0x1F };
		static constexpr uint8_t NalTypeSps { 7u };
		static constexpr uint8_t NalTypeStapA { 24u };
		static constexpr uint8_t NalTypeFuA { 28u };
		static constexpr uint8_t NalTypeFuB { 29u };
		// RFC 6184 section 5.8: the S bit and the fragmented unit's type.
		static constexpr uint8_t FuStartAndTypeMask { 0x9F };
		static constexpr uint8_t FuStartOfSps { 0x80 | NalTypeSps };

	public:
		// Never fails: with a dependency descriptor its frame and layer facts are
		// taken, otherwise the NAL units tell key frames.
		static std::unique_ptr<PayloadDescriptor>
		Parse(const uint8_t* data, size_t length, const DependencyDescriptor* dependencyDescriptor);
		// A payload carrying (the start of) a sequence parameter set.
		static bool IsKeyFrame(const uint8_t* data, size_t length);
		static void ProcessRtpPacket(
			Packet* packet, std::unique_ptr<DependencyDescriptor::TemplateDependencyStructure>&
												templateDependencyStructure);
	};
} // namespace RTC::RTP::Codecs
