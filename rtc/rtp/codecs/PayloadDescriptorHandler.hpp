#pragma once

#include <cstdint>
#include <memory>

#include "rtc/rtp/codecs/EncodingContext.hpp"
#include "rtc/rtp/codecs/PayloadDescriptor.hpp"
#include "worker/utils/FreeList.hpp"
#include "worker/utils/RefCounted.hpp"

namespace RTC::RTP
{
	class Packet;
} // namespace RTC::RTP

namespace RTC::RTP::Codecs
{
	// Per-packet codec logic, attached to a received packet by its codec parser
	// and shared by the packet's clones, which count their holds in it.
	class PayloadDescriptorHandler : public Utils::RefCounted
	{
	public:
		virtual ~PayloadDescriptorHandler() = default;

	public:
		// Memory from this thread's free lists.
		static void* operator new(size_t size) { return Utils::FreeList::Allocate(size); }
		static void operator delete(void* pointer, size_t size)
		{
			Utils::FreeList::Free(pointer, size);
		}

	public:
		virtual void Dump(int indentation) const = 0;
		// True when the packet goes to this consumer; may rewrite the payload
		// for it and set `marker`.
		virtual bool Process(EncodingContext* context, Packet* packet, bool& marker) = 0;
		// The handler now also serves `packet`, a clone.
		virtual void RtpPacketChanged(Packet* packet) = 0;
		virtual std::unique_ptr<PayloadDescriptor::Encoder> GetEncoder() const = 0;
		virtual void Encode(Packet* packet, PayloadDescriptor::Encoder* encoder) = 0;
		// Writes back the producer's bytes after a Process.
		virtual void Restore(Packet* packet) = 0;
		virtual uint8_t GetSpatialLayer() const = 0;
		virtual uint8_t GetTemporalLayer() const = 0;
		virtual bool IsKeyFrame() const = 0;
	};
} // namespace RTC::RTP::Codecs
