#define QV_CLASS "RTC::RTCP::Packet"

#include "rtc/rtcp/Packet.hpp"

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	const absl::flat_hash_map<Type, std::string> Packet::Type2String = {
		{ Type::SR, "SR" },   { Type::RR, "RR" },       { Type::SDES, "SDES" }, { Type::BYE, "BYE" },
		{ Type::APP, "APP" }, { Type::RTPFB, "RTPFB" }, { Type::PSFB, "PSFB" }, { Type::XR, "XR" },
	};

	void Packet::CommonHeader::Write(Type packetType, size_t count, size_t size)
	{
		this->bytes[0] = static_cast<uint8_t>(Version << 6);
		this->bytes[1] = static_cast<uint8_t>(packetType);
		SetCount(count);
		SetSize(size);
	}

	void Packet::CommonHeader::SetCount(size_t count)
	{
		this->bytes[0] = static_cast<uint8_t>((this->bytes[0] & 0xE0u) | (count & 0x1Fu));
	}

	void Packet::CommonHeader::SetSize(size_t size)
	{
		Assert(
			size >= Size && size <= MaxPacketSize && size % 4u == 0u,
			"RTCP packet size %zu does not fit the length field", size);

		const auto length = static_cast<uint16_t>(size / 4u - 1u);

		this->bytes[2] = static_cast<uint8_t>(length >> 8);
		this->bytes[3] = static_cast<uint8_t>(length);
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
		this->header->Write(GetType(), GetCount(), GetSize());

		return CommonHeader::Size;
	}
} // namespace RTC::RTCP
