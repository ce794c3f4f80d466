// Parses and builds the common part of RTCP feedback messages for both PS and RTP feedback. Each
// Parse specialization checks for a whole feedback header, reads the message type from the count
// field of the common header, and hands the bytes to the packet class for that type or returns
// null. A parsed packet reads the sender and media SSRCs in place from the received bytes after
// the common header, while a built one writes them into raw. Serialize writes the common header
// and copies the SSRC words after it, and subclasses append their FCI.
#define QV_CLASS "RTC::RTCP::Feedback"

#include "rtc/rtcp/FeedbackPacket.hpp"

#include <cstring>

#include "rtc/rtcp/FeedbackItemsPacket.hpp"
#include "rtc/rtcp/FeedbackPsAfbPacket.hpp"
#include "rtc/rtcp/FeedbackPsFirItem.hpp"
#include "rtc/rtcp/FeedbackPsLeiItem.hpp"
#include "rtc/rtcp/FeedbackPsPliPacket.hpp"
#include "rtc/rtcp/FeedbackPsRpsiItem.hpp"
#include "rtc/rtcp/FeedbackPsSliItem.hpp"
#include "rtc/rtcp/FeedbackPsTstItem.hpp"
#include "rtc/rtcp/FeedbackPsVbcmItem.hpp"
#include "rtc/rtcp/FeedbackRtpEcnItem.hpp"
#include "rtc/rtcp/FeedbackRtpNackItem.hpp"
#include "rtc/rtcp/FeedbackRtpSrReqPacket.hpp"
#include "rtc/rtcp/FeedbackRtpTlleiItem.hpp"
#include "rtc/rtcp/FeedbackRtpTmmbItem.hpp"
#include "rtc/rtcp/FeedbackRtpTransportPacket.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/BigEndian.hpp"

namespace RTC::RTCP
{
	// These names serve Dump and MessageTypeToString. A type missing here prints as UNKNOWN.
	template <>
	const absl::flat_hash_map<FeedbackPs::MessageType, std::string>
		FeedbackPacket<FeedbackPs>::MessageType2String = {
			{ MessageType::PLI, "PLI" },   { MessageType::SLI, "SLI" },     { MessageType::RPSI, "RPSI" },
			{ MessageType::FIR, "FIR" },   { MessageType::TSTR, "TSTR" },   { MessageType::TSTN, "TSTN" },
			{ MessageType::VBCM, "VBCM" }, { MessageType::PSLEI, "PSLEI" }, { MessageType::ROI, "ROI" },
			{ MessageType::AFB, "AFB" },   { MessageType::EXT, "EXT" },
		};

	template <>
	const absl::flat_hash_map<FeedbackRtp::MessageType, std::string>
		FeedbackPacket<FeedbackRtp>::MessageType2String = {
			{ MessageType::NACK, "NACK" },   { MessageType::TMMBR, "TMMBR" },
			{ MessageType::TMMBN, "TMMBN" }, { MessageType::SR_REQ, "SR_REQ" },
			{ MessageType::RAMS, "RAMS" },   { MessageType::TLLEI, "TLLEI" },
			{ MessageType::ECN, "ECN" },     { MessageType::PS, "PS" },
			{ MessageType::TCC, "TCC" },     { MessageType::EXT, "EXT" },
		};

	template <>
	FeedbackPacket<FeedbackPs>* FeedbackPacket<FeedbackPs>::Parse(const uint8_t* data, size_t len)
	{
		if (len < HeaderSize)
		{
			LogWarnTag(rtcp, "not enough space for Feedback packet, discarded");

			return nullptr;
		}

		// In feedback messages the count bits of the common header carry the FMT, so GetCount()
		// yields the message type.
		const auto fmt = static_cast<MessageType>(HeaderAt(data)->GetCount());

		switch (fmt)
		{
			case MessageType::PLI:
				return FeedbackPsPliPacket::Parse(data, len);

			// Item-list messages go through the shared FeedbackItemsPacket template, while PLI and
			// AFB have their own classes.
			case MessageType::SLI:
				return FeedbackPsItemsPacket<FeedbackPsSliItem>::Parse(data, len);

			case MessageType::RPSI:
				return FeedbackPsItemsPacket<FeedbackPsRpsiItem>::Parse(data, len);

			case MessageType::FIR:
				return FeedbackPsItemsPacket<FeedbackPsFirItem>::Parse(data, len);

			case MessageType::TSTR:
				return FeedbackPsItemsPacket<FeedbackPsTstItem<Tstr>>::Parse(data, len);

			case MessageType::TSTN:
				return FeedbackPsItemsPacket<FeedbackPsTstItem<Tstn>>::Parse(data, len);

			case MessageType::VBCM:
				return FeedbackPsItemsPacket<FeedbackPsVbcmItem>::Parse(data, len);

			case MessageType::PSLEI:
				return FeedbackPsItemsPacket<FeedbackPsLeiItem>::Parse(data, len);

			case MessageType::AFB:
				return FeedbackPsAfbPacket::Parse(data, len);

			// Known messages the worker has no use for.
			case MessageType::ROI:
			// These return null without logging, whereas an unknown type logs a warning.
			case MessageType::EXT:
				return nullptr;

			default:
				LogWarnTag(
					rtcp, "unknown RTCP PS Feedback message type [packetType:%hhu]",
					static_cast<uint8_t>(fmt));

				return nullptr;
		}
	}

	template <>
	FeedbackPacket<FeedbackRtp>* FeedbackPacket<FeedbackRtp>::Parse(const uint8_t* data, size_t len)
	{
		if (len < HeaderSize)
		{
			LogWarnTag(rtcp, "not enough space for Feedback packet, discarded");

			return nullptr;
		}

		// This is the same FMT read as in the PS parser, with the values mapped to RTP feedback
		// types.
		const auto fmt = static_cast<MessageType>(HeaderAt(data)->GetCount());

		switch (fmt)
		{
			case MessageType::NACK:
				return FeedbackRtpItemsPacket<FeedbackRtpNackItem>::Parse(data, len);

			case MessageType::TMMBR:
				return FeedbackRtpItemsPacket<FeedbackRtpTmmbItem<FeedbackRtpTmmbr>>::Parse(data, len);

			case MessageType::TMMBN:
				return FeedbackRtpItemsPacket<FeedbackRtpTmmbItem<FeedbackRtpTmmbn>>::Parse(data, len);

			case MessageType::SR_REQ:
				return FeedbackRtpSrReqPacket::Parse(data, len);

			case MessageType::TLLEI:
				return FeedbackRtpItemsPacket<FeedbackRtpTlleiItem>::Parse(data, len);

			case MessageType::ECN:
				return FeedbackRtpItemsPacket<FeedbackRtpEcnItem>::Parse(data, len);

			// TCC has its own packet class rather than the items template.
			case MessageType::TCC:
				return FeedbackRtpTransportPacket::Parse(data, len);

			// Known messages the worker has no use for.
			case MessageType::RAMS:
			case MessageType::PS:
			case MessageType::EXT:
				return nullptr;

			default:
				LogWarnTag(
					rtcp, "unknown RTCP RTP Feedback message type [packetType:%hhu]",
					static_cast<uint8_t>(fmt));

				return nullptr;
		}
	}

	template <typename T>
	const std::string& FeedbackPacket<T>::MessageTypeToString(MessageType messageType)
	{
		// A function-local static keeps the returned reference valid for any unmapped type.
		static const std::string Unknown { "UNKNOWN" };

		const auto it = MessageType2String.find(messageType);

		return it != MessageType2String.end() ? it->second : Unknown;
	}

	// For a built packet, feedbackHeader points at raw, so the setters below write the SSRCs into
	// the packet's own bytes.
	template <typename T>
	FeedbackPacket<T>::FeedbackPacket(MessageType fmt, uint32_t senderSsrc, uint32_t mediaSsrc)
			: Packet(rtcpType), messageType(fmt), feedbackHeader(this->raw)
	{
		SetSenderSsrc(senderSsrc);
		SetMediaSsrc(mediaSsrc);
	}

	// For a parsed packet, the FMT comes from the count field and feedbackHeader points just past
	// the common header in the received bytes. The getters therefore read the SSRCs where they
	// arrived.
	template <typename T>
	FeedbackPacket<T>::FeedbackPacket(CommonHeader* commonHeader)
			: Packet(commonHeader), messageType(static_cast<MessageType>(commonHeader->GetCount())),
				feedbackHeader(reinterpret_cast<uint8_t*>(commonHeader) + CommonHeader::Size)
	{
	}

	template <typename T>
	uint32_t FeedbackPacket<T>::GetSenderSsrc() const
	{
		// The sender SSRC is the first word of the feedback header and the media SSRC the second,
		// both big-endian.
		return Utils::BigEndian::Read32(this->feedbackHeader, 0u);
	}

	template <typename T>
	void FeedbackPacket<T>::SetSenderSsrc(uint32_t ssrc)
	{
		Utils::BigEndian::Write32(this->feedbackHeader, 0u, ssrc);
	}

	template <typename T>
	uint32_t FeedbackPacket<T>::GetMediaSsrc() const
	{
		return Utils::BigEndian::Read32(this->feedbackHeader, 4u);
	}

	template <typename T>
	void FeedbackPacket<T>::SetMediaSsrc(uint32_t ssrc)
	{
		Utils::BigEndian::Write32(this->feedbackHeader, 4u, ssrc);
	}

	template <typename T>
	void FeedbackPacket<T>::Dump(int indentation) const
	{
		// There is no opening tag here because subclasses print their own around these lines.
		LogDump(indentation, "  sender ssrc: %u", GetSenderSsrc());
		LogDump(indentation, "  media ssrc: %u", GetMediaSsrc());
		LogDump(indentation, "  size: %zu", GetSize());
	}

	template <typename T>
	size_t FeedbackPacket<T>::Serialize(uint8_t* buffer)
	{
		// Packet::Serialize writes the common header and returns its length, and the rest of the
		// feedback header is copied after it.
		const size_t offset = Packet::Serialize(buffer);

		// A packet serialized into the bytes it was parsed from copies onto itself.
		std::memmove(buffer + offset, this->feedbackHeader, HeaderSize - offset);

		// Returning HeaderSize lets subclasses append their FCI at that offset.
		return HeaderSize;
	}

	// These explicit instantiations cover both feedback kinds. The template member definitions
	// above exist only in this file, so no other pair links.
	template class FeedbackPacket<FeedbackPs>;
	template class FeedbackPacket<FeedbackRtp>;
} // namespace RTC::RTCP
