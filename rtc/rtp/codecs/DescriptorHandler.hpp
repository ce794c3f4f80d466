#pragma once

#include <memory>
#include <utility>

#include "rtc/rtp/codecs/PayloadDescriptorHandler.hpp"

namespace RTC::RTP::Codecs
{
	// What every codec handler shares: it owns its parsed descriptor and dumps
	// it. By default a handler rewrites nothing, so it has no encoder and
	// nothing to restore; VP8 and AV1 override those.
	template <typename Descriptor>
	class DescriptorHandler : public PayloadDescriptorHandler
	{
	public:
		explicit DescriptorHandler(std::unique_ptr<Descriptor> descriptor)
				: payloadDescriptor(std::move(descriptor))
		{
		}

	public:
		void Dump(int indentation) const override { this->payloadDescriptor->Dump(indentation); }
		void RtpPacketChanged(Packet* /*packet*/) override {}
		std::unique_ptr<PayloadDescriptor::Encoder> GetEncoder() const override { return nullptr; }
		void Encode(Packet* /*packet*/, PayloadDescriptor::Encoder* /*encoder*/) override {}
		void Restore(Packet* /*packet*/) override {}

	protected:
		std::unique_ptr<Descriptor> payloadDescriptor;
	};
} // namespace RTC::RTP::Codecs
