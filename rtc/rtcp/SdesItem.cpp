// Parses, builds, prints and writes out single SDES items. A parsed item only points at the
// caller's bytes, so those bytes must outlive it. A built item copies its value into its own
// buffer, raw, and then points header there, so the getters and Serialize read both kinds through
// header in the same way.
#define QV_CLASS "RTC::RTCP::Sdes"

#include "rtc/rtcp/SdesItem.hpp"

#include <algorithm>
#include <cstring>

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	// Names for the known types; TypeToString answers UNKNOWN for any other type octet.
	const absl::flat_hash_map<SdesItem::Type, std::string> SdesItem::Type2String = {
		{ Type::END, "END" },     { Type::CNAME, "CNAME" }, { Type::NAME, "NAME" },
		{ Type::EMAIL, "EMAIL" }, { Type::PHONE, "PHONE" }, { Type::LOC, "LOC" },
		{ Type::TOOL, "TOOL" },   { Type::NOTE, "NOTE" },   { Type::PRIV, "PRIV" },
	};

	SdesItem* SdesItem::Parse(const uint8_t* data, size_t len)
	{
		if (len == 0u)
		{
			LogWarnTag(rtcp, "not enough space for SDES item, discarded");

			return nullptr;
		}

		// The END type is the chunk's null octet, not an item.
		if (data[0] == static_cast<uint8_t>(Type::END))
		{
			return nullptr;
		}

		// The length octet is read only once len is known to cover both header octets. Example:
		// len 5 with a length octet of 4 needs 6 bytes and is refused.
		if (len < HeaderSize || len < HeaderSize + data[1])
		{
			LogWarnTag(rtcp, "not enough space for SDES item, discarded");

			return nullptr;
		}

		return new SdesItem(data);
	}

	const std::string& SdesItem::TypeToString(Type type)
	{
		static const std::string Unknown { "UNKNOWN" };

		const auto it = SdesItem::Type2String.find(type);

		return it != SdesItem::Type2String.end() ? it->second : Unknown;
	}

	SdesItem::SdesItem(Type type, size_t length, const char* value)
	{
		// Cutting at 255 keeps as much of the value as the length octet can tell;
		// wrapping the length instead would drop nearly all of it.
		const size_t kept = std::min(length, MaxValueLength);

		this->raw = std::make_unique<uint8_t[]>(HeaderSize + kept);
		this->raw[0] = static_cast<uint8_t>(type);
		this->raw[1] = static_cast<uint8_t>(kept);

		if (kept > 0u)
		{
			std::memcpy(this->raw.get() + HeaderSize, value, kept);
		}

		this->header = this->raw.get();
	}

	void SdesItem::Dump(int indentation) const
	{
		LogDump(indentation, "<SdesItem>");
		LogDump(indentation, "  type: %s", SdesItem::TypeToString(GetType()).c_str());
		LogDump(indentation, "  length: %hhu", GetLength());
		LogDump(indentation, "  value: %.*s", static_cast<int>(GetLength()), GetValue());
		LogDump(indentation, "</SdesItem>");
	}

	size_t SdesItem::Serialize(uint8_t* buffer) const
	{
		// Writes the type, length and value octets as one run, whether header points at received
		// bytes or at raw, so the buffer needs GetSize() bytes free.
		const size_t size = GetSize();

		std::memcpy(buffer, this->header, size);

		return size;
	}
} // namespace RTC::RTCP
