#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/FeedbackPacket.hpp"

namespace RTC::RTCP
{
	// Application layer feedback (RFC 4585 section 6.4): an FCI whose meaning
	// the application defines. The worker understands one application, REMB,
	// whose packets are FeedbackPsRembPacket; other AFB packets are kept as
	// opaque bytes.
	class FeedbackPsAfbPacket : public FeedbackPacket<FeedbackPs>
	{
	public:
		enum class Application : uint8_t
		{
			UNKNOWN = 0,
			REMB = 1
		};

	public:
		// A REMB packet when the FCI starts with its identifier, else an AFB
		// packet. Null (with a warning) when shorter than the feedback header or
		// its length field, or when the REMB parse rejects it.
		static FeedbackPsAfbPacket* Parse(const uint8_t* data, size_t len);

	public:
		Application GetApplication() const { return this->application; }
		// The FCI bytes.
		const uint8_t* GetFci() const { return this->data; }
		size_t GetFciSize() const { return this->size; }

		// Packet.
		void Dump(int indentation = 0) const override;
		size_t Serialize(uint8_t* buffer) override;
		size_t GetSize() const override { return HeaderSize + this->size; }

	protected:
		FeedbackPsAfbPacket(uint32_t senderSsrc, uint32_t mediaSsrc, Application app)
				: FeedbackPacket(MessageType::AFB, senderSsrc, mediaSsrc), application(app)
		{
		}
		// A received packet with `fciSize` bytes after the feedback header.
		FeedbackPsAfbPacket(CommonHeader* commonHeader, Application app, size_t fciSize)
				: FeedbackPacket(commonHeader), application(app),
					data(reinterpret_cast<const uint8_t*>(commonHeader) + HeaderSize), size(fciSize)
		{
		}

	private:
		Application application;
		// FCI of a received packet: its bytes after the feedback header.
		const uint8_t* data { nullptr };
		size_t size { 0u };
	};
} // namespace RTC::RTCP
