// Splits a received compound RTCP datagram into parsed packets chained by SetNext, and writes the
// common header of built ones. Parse checks each header with isRtcp and takes the packet's size
// from its length field. It hands exactly those bytes to parseOne, which picks a parser by packet
// type, and links the result after the previous packet. An SR with report blocks brings a second
// packet, its RR, and the walk continues after that RR. Write, SetCount and SetSize fill the four
// header bytes when a packet is serialized.
#define QV_CLASS "RTC::RTCP::Packet"

#include "rtc/rtcp/Packet.hpp"

#include "rtc/rtcp/ByePacket.hpp"
#include "rtc/rtcp/ExtendedReportPacket.hpp"
#include "rtc/rtcp/FeedbackPacket.hpp"
#include "rtc/rtcp/ReceiverReportPacket.hpp"
#include "rtc/rtcp/SdesPacket.hpp"
#include "rtc/rtcp/SenderReportPacket.hpp"
#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	// Names for TypeToString; any type outside these eight reads as UNKNOWN.
	const absl::flat_hash_map<Type, std::string> Packet::Type2String = {
		{ Type::SR, "SR" },   { Type::RR, "RR" },       { Type::SDES, "SDES" }, { Type::BYE, "BYE" },
		{ Type::APP, "APP" }, { Type::RTPFB, "RTPFB" }, { Type::PSFB, "PSFB" }, { Type::XR, "XR" },
	};

	void Packet::CommonHeader::Write(Type packetType, size_t count, size_t size)
	{
		// Version 2 goes in the top two bits and padding is cleared, so the byte is 0x80 until
		// SetCount fills the low five bits.
		this->bytes[0] = static_cast<uint8_t>(Version << 6);
		this->bytes[1] = static_cast<uint8_t>(packetType);
		SetCount(count);
		SetSize(size);
	}

	void Packet::CommonHeader::SetCount(size_t count)
	{
		// Keeps the version and padding bits (the top three) and replaces only the count; a count
		// above 31 keeps its low five bits, so 33 is written as 1.
		this->bytes[0] = static_cast<uint8_t>((this->bytes[0] & 0xE0u) | (count & 0x1Fu));
	}

	void Packet::CommonHeader::SetSize(size_t size)
	{
		Assert(
			size >= Size && size <= MaxPacketSize && size % 4u == 0u,
			"RTCP packet size %zu does not fit the length field", size);

		// The field counts 32-bit words minus one: a 32-byte packet gives 7.
		const auto length = static_cast<uint16_t>(size / 4u - 1u);

		this->bytes[2] = static_cast<uint8_t>(length >> 8);
		this->bytes[3] = static_cast<uint8_t>(length);
	}

	namespace
	{
		// RFC 5761 section 4: RTCP packet types lie in 192-223, which tells RTCP
		// from RTP multiplexed on one port.
		bool isRtcp(const uint8_t* data, size_t len)
		{
			return len >= Packet::CommonHeader::Size && data[0] >> 6 == Packet::CommonHeader::Version &&
						 data[1] >= 192u && data[1] <= 223u;
		}

		// The name of a packet that failed to parse: its type, and for feedback its
		// message type ("PSFB ROI").
		std::string failedName(const Packet::CommonHeader* header)
		{
			const auto type = static_cast<Type>(header->GetPacketType());
			std::string name = Packet::TypeToString(type);

			if (type == Type::RTPFB)
			{
				name += " " + FeedbackPacket<FeedbackRtp>::MessageTypeToString(
												static_cast<FeedbackRtp::MessageType>(header->GetCount()));
			}
			else if (type == Type::PSFB)
			{
				name += " " + FeedbackPacket<FeedbackPs>::MessageTypeToString(
												static_cast<FeedbackPs::MessageType>(header->GetCount()));
			}

			return name;
		}

		// One packet of exactly `len` bytes; an SR with report blocks also yields
		// the RR packet that carries them, as its next. Null when it fails or is of
		// a type without a parser (APP, unknown types).
		Packet* parseOne(const uint8_t* data, size_t len)
		{
			switch (static_cast<Type>(data[1]))
			{
				case Type::SR:
				{
					Packet* packet = SenderReportPacket::Parse(data, len);

					// The SR's count field gives its number of report blocks, which the RR parser
					// reads from after the SR's own fixed part.
					if (packet && reinterpret_cast<const Packet::CommonHeader*>(data)->GetCount() != 0u)
					{
						packet->SetNext(ReceiverReportPacket::Parse(data, len, SenderReportPacket::PacketSize));
					}

					return packet;
				}

				case Type::RR:
					return ReceiverReportPacket::Parse(data, len);

				case Type::SDES:
					return SdesPacket::Parse(data, len);

				case Type::BYE:
					return ByePacket::Parse(data, len);

				case Type::RTPFB:
					return FeedbackPacket<FeedbackRtp>::Parse(data, len);

				case Type::PSFB:
					return FeedbackPacket<FeedbackPs>::Parse(data, len);

				case Type::XR:
					return ExtendedReportPacket::Parse(data, len);

				// The worker defines no application packets.
				default:
					return nullptr;
			}
		}
	} // namespace

	Packet* Packet::Parse(const uint8_t* data, size_t len)
	{
		Packet* first { nullptr };
		Packet* last { nullptr };

		while (len > 0u)
		{
			if (!isRtcp(data, len))
			{
				LogWarnTag(rtcp, "data is not a RTCP packet");

				break;
			}

			const auto* header = reinterpret_cast<const CommonHeader*>(data);
			// A length field of 7 means (7 + 1) * 4 = 32 bytes; parseOne sees only these.
			const size_t packetLength = (size_t { header->GetLength() } + 1u) * 4u;

			if (packetLength > len)
			{
				LogWarnTag(
					rtcp, "packet length exceeds remaining data [len:%zu, packet len:%zu]", len,
					packetLength);

				break;
			}

			// An unknown type only warns here; parseOne then returns null for it, and the walk
			// stops below.
			if (
				header->GetPacketType() < static_cast<uint8_t>(Type::SR) ||
				header->GetPacketType() > static_cast<uint8_t>(Type::XR))
			{
				LogWarnTag(rtcp, "unknown RTCP packet type [packetType:%hhu]", header->GetPacketType());
			}

			Packet* packet = parseOne(data, packetLength);

			if (!packet)
			{
				LogWarnTag(rtcp, "error parsing %s Packet", failedName(header).c_str());

				break;
			}

			if (last)
			{
				last->SetNext(packet);
			}
			else
			{
				first = packet;
			}

			// When the SR brought its RR, the next packet is linked after that RR, so the RR stays
			// in the chain.
			last = packet->GetNext() ? packet->GetNext() : packet;
			data += packetLength;
			len -= packetLength;
		}

		return first;
	}

	const std::string& Packet::TypeToString(Type type)
	{
		static const std::string Unknown { "UNKNOWN" };

		const auto it = Packet::Type2String.find(type);

		return it != Packet::Type2String.end() ? it->second : Unknown;
	}

	size_t Packet::Serialize(uint8_t* buffer)
	{
		SetHeader(buffer);
		// Points the packet at buffer before writing, so the header lands there; subclasses write
		// their body after these 4 bytes.
		this->header->Write(GetType(), GetCount(), GetSize());

		return CommonHeader::Size;
	}
} // namespace RTC::RTCP
