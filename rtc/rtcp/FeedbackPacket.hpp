#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "rtc/rtcp/Packet.hpp"

namespace RTC::RTCP
{
	// Payload-specific feedback (RFC 4585 section 6.3, RFC 5104 section 4.3,
	// RFC 6642): the PSFB instance of FeedbackPacket.
	class FeedbackPs
	{
	public:
		static constexpr Type rtcpType { Type::PSFB };
		// Class label of the warnings that parsers shared by both kinds write.
		static constexpr const char* logClass { "RTC::RTCP::FeedbackPs" };

		enum class MessageType : uint8_t
		{
			PLI = 1,
			SLI = 2,
			RPSI = 3,
			FIR = 4,
			TSTR = 5,
			TSTN = 6,
			VBCM = 7,
			PSLEI = 8,
			ROI = 9,
			AFB = 15,
			EXT = 31
		};
	};

	// Transport-layer feedback (RFC 4585 section 6.2, RFC 5104 section 4.2,
	// RFC 6051, RFC 6642, RFC 6679): the RTPFB instance of FeedbackPacket.
	class FeedbackRtp
	{
	public:
		static constexpr Type rtcpType { Type::RTPFB };
		// Class label of the warnings that parsers shared by both kinds write.
		static constexpr const char* logClass { "RTC::RTCP::FeedbackRtp" };

		enum class MessageType : uint8_t
		{
			NACK = 1,
			TMMBR = 3,
			TMMBN = 4,
			SR_REQ = 5,
			RAMS = 6,
			TLLEI = 7,
			ECN = 8,
			PS = 9,
			TCC = 15,
			EXT = 31
		};
	};

	// The 12-byte header of every feedback message (RFC 4585 section 6.1): the
	// common header with the feedback message type (FMT) in its count field,
	// then the SSRCs of the packet sender and of the media source. T is
	// FeedbackPs or FeedbackRtp. The feedback control information (FCI) that
	// follows belongs to the derived packets.
	template <typename T>
	class FeedbackPacket : public Packet
	{
	public:
		using MessageType = typename T::MessageType;

		static constexpr Type rtcpType { T::rtcpType };
		static constexpr size_t HeaderSize { CommonHeader::Size + 8u };

	public:
		static const std::string& MessageTypeToString(MessageType messageType);
		// Dispatches on the FMT to the parser of that message. Null when the packet
		// is shorter than the feedback header, when its FMT is unknown (with a
		// warning) or not parsed (without one), or when the message's own parser
		// rejects it.
		static FeedbackPacket* Parse(const uint8_t* data, size_t len);

	public:
		FeedbackPacket(MessageType messageType, uint32_t senderSsrc, uint32_t mediaSsrc);
		explicit FeedbackPacket(CommonHeader* commonHeader);

	public:
		MessageType GetMessageType() const { return this->messageType; }
		uint32_t GetSenderSsrc() const;
		void SetSenderSsrc(uint32_t ssrc);
		uint32_t GetMediaSsrc() const;
		void SetMediaSsrc(uint32_t ssrc);

		// Packet. Dump writes the header's field lines; derived packets wrap them in
		// their own opening and closing lines.
		void Dump(int indentation = 0) const override;
		size_t Serialize(uint8_t* buffer) override;
		size_t GetCount() const override { return static_cast<size_t>(this->messageType); }
		size_t GetSize() const override { return HeaderSize; }

	private:
		static const absl::flat_hash_map<MessageType, std::string> MessageType2String;

	private:
		MessageType messageType;
		// Sender SSRC and media SSRC: in the received bytes, or in raw.
		uint8_t* feedbackHeader;
		uint8_t raw[8] {};
	};

	// Each instance dispatches to its own messages.
	template <>
	FeedbackPacket<FeedbackPs>* FeedbackPacket<FeedbackPs>::Parse(const uint8_t* data, size_t len);
	template <>
	FeedbackPacket<FeedbackRtp>* FeedbackPacket<FeedbackRtp>::Parse(const uint8_t* data, size_t len);
	template <>
	const absl::flat_hash_map<FeedbackPs::MessageType, std::string>
		FeedbackPacket<FeedbackPs>::MessageType2String;
	template <>
	const absl::flat_hash_map<FeedbackRtp::MessageType, std::string>
		FeedbackPacket<FeedbackRtp>::MessageType2String;

	extern template class FeedbackPacket<FeedbackPs>;
	extern template class FeedbackPacket<FeedbackRtp>;
} // namespace RTC::RTCP
