#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <absl/container/flat_hash_map.h>

namespace RTC::RTCP
{
	// One SDES item (RFC 3550 section 6.5): type, length and that many value bytes
	// without a terminator. A parsed one is a view over the received bytes; a
	// built one owns a copy.
	class SdesItem
	{
	public:
		enum class Type : uint8_t
		{
			END = 0,
			CNAME,
			NAME,
			EMAIL,
			PHONE,
			LOC,
			TOOL,
			NOTE,
			PRIV
		};

		// Type and length octets.
		static constexpr size_t HeaderSize { 2u };
		// The length octet limits a value to 255 bytes.
		static constexpr size_t MaxValueLength { 255u };

	public:
		// Null without a warning when the first byte is the END type (the chunk's
		// null octet); null with a warning when the item does not fit in `len`.
		static SdesItem* Parse(const uint8_t* data, size_t len);
		static const std::string& TypeToString(Type type);

	public:
		// Copies the value; one longer than 255 bytes keeps its first 255.
		SdesItem(Type type, size_t length, const char* value);

		SdesItem(const SdesItem&) = delete;
		SdesItem& operator=(const SdesItem&) = delete;

	public:
		void Dump(int indentation = 0) const;
		size_t Serialize(uint8_t* buffer) const;
		size_t GetSize() const { return HeaderSize + GetLength(); }
		Type GetType() const { return static_cast<Type>(this->header[0]); }
		uint8_t GetLength() const { return this->header[1]; }
		const char* GetValue() const
		{
			return reinterpret_cast<const char*>(this->header + HeaderSize);
		}

	private:
		// Parsed: a view over the caller's bytes.
		explicit SdesItem(const uint8_t* data) : header(data) {}

	private:
		static const absl::flat_hash_map<Type, std::string> Type2String;

	private:
		const uint8_t* header;
		std::unique_ptr<uint8_t[]> raw;
	};
} // namespace RTC::RTCP
