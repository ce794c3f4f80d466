// Reads and writes RTCP BYE packets: a common header whose count field gives the number of SSRCs,
// then the SSRC list, then an optional reason made of a length octet and text. Parse turns
// received bytes into a packet built on the received header, while AddSsrc and SetReason build one
// for sending. GetSize pads the total to a multiple of 4 bytes, and Serialize writes exactly that
// many bytes, zeroing the padding.
#define QV_CLASS "RTC::RTCP::Bye"

#include "rtc/rtcp/ByePacket.hpp"

#include <cstring>

#include "worker/Logger.hpp"
#include "worker/utils/BigEndian.hpp"
#include "worker/utils/RoundUpTo4.hpp"

namespace RTC::RTCP
{
	ByePacket* ByePacket::Parse(const uint8_t* data, size_t len)
	{
		if (len < CommonHeader::Size)
		{
			LogWarnTag(rtcp, "not enough space for RTCP Bye message");

			return nullptr;
		}

		auto* commonHeader = HeaderAt(data);
		auto* packet = new ByePacket(commonHeader);
		const size_t count = commonHeader->GetCount();
		size_t position { CommonHeader::Size };

		// The loop stops when the header's count is reached or the bytes run out, reading one
		// big-endian SSRC per round.
		while (position < len && packet->GetCount() < count)
		{
			if (len - position < sizeof(uint32_t))
			{
				LogWarnTag(rtcp, "not enough space for SSRC in RTCP Bye message");

				delete packet;

				return nullptr;
			}

			packet->AddSsrc(Utils::BigEndian::Read32(data, position));
			position += sizeof(uint32_t);
		}

		// Anything after the SSRCs is taken as the reason. If the text is cut short, reason stays
		// empty and the packet is still returned.
		if (position < len)
		{
			const size_t reasonLength = data[position];

			// With 6 bytes left and a length octet of 5, 6 - 1 >= 5 holds and 5 bytes are copied.
			// A length octet of 6 fails, so no reason is set.
			if (len - position - 1u >= reasonLength)
			{
				packet->reason.assign(reinterpret_cast<const char*>(data + position + 1u), reasonLength);
			}
		}

		return packet;
	}

	void ByePacket::AddSsrc(uint32_t ssrc)
	{
		Assert(this->ssrcs.size() < CommonHeader::MaxCount, "too many SSRCs for one BYE packet");

		this->ssrcs.push_back(ssrc);
	}

	void ByePacket::SetReason(const std::string& text)
	{
		this->reason = text.substr(0u, MaxReasonLength);
	}

	void ByePacket::Dump(int indentation) const
	{
		LogDump(indentation, "<ByePacket>");

		for (const auto ssrc : this->ssrcs)
		{
			LogDump(indentation, "  ssrc: %u", ssrc);
		}

		if (!this->reason.empty())
		{
			LogDump(indentation, "  reason: %s", this->reason.c_str());
		}

		LogDump(indentation, "</ByePacket>");
	}

	size_t ByePacket::Serialize(uint8_t* buffer)
	{
		size_t offset = Packet::Serialize(buffer);

		for (const auto ssrc : this->ssrcs)
		{
			Utils::BigEndian::Write32(buffer, offset, ssrc);
			offset += sizeof(uint32_t);
		}

		if (!this->reason.empty())
		{
			// The length fits one octet because SetReason keeps at most 255 bytes and Parse copies
			// at most 255.
			buffer[offset] = static_cast<uint8_t>(this->reason.size());
			std::memcpy(buffer + offset + 1u, this->reason.data(), this->reason.size());
			offset += 1u + this->reason.size();
		}

		const size_t size = GetSize();

		// A 4-byte header, one SSRC and reason "hello" give 4 + 4 + 1 + 5 = 14 bytes. GetSize
		// rounds this to 16, so 2 bytes are zeroed.
		std::memset(buffer + offset, 0, size - offset);

		return size;
	}

	size_t ByePacket::GetSize() const
	{
		size_t size = CommonHeader::Size + sizeof(uint32_t) * this->ssrcs.size();

		if (!this->reason.empty())
		{
			size += 1u + this->reason.size();
		}

		return Utils::RoundUpTo4(size);
	}
} // namespace RTC::RTCP
