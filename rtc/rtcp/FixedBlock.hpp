#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "worker/utils/BigEndian.hpp"

namespace RTC::RTCP
{
	// Base of the fixed-size parts read and written field by field: sender
	// information, report blocks, DLRR sub-blocks. A parsed one is a view over the
	// received bytes; a built one owns `Size` zeroed bytes.
	template <size_t N>
	class FixedBlock
	{
	public:
		static constexpr size_t Size { N };

	public:
		FixedBlock(const FixedBlock&) = delete;
		FixedBlock& operator=(const FixedBlock&) = delete;

	public:
		// Copies the bytes to `buffer`; returns Size.
		size_t Serialize(uint8_t* buffer) const
		{
			std::memcpy(buffer, this->header, Size);

			return Size;
		}
		size_t GetSize() const { return Size; }

	protected:
		FixedBlock() : header(this->raw) {}
		// A view over the caller's bytes, which the receive path only reads.
		explicit FixedBlock(const uint8_t* data) : header(const_cast<uint8_t*>(data)) {}
		~FixedBlock() = default;

		uint16_t Read16(size_t offset) const { return Utils::BigEndian::Read16(this->header, offset); }
		void Write16(size_t offset, uint16_t value)
		{
			Utils::BigEndian::Write16(this->header, offset, value);
		}
		uint32_t Read32(size_t offset) const { return Utils::BigEndian::Read32(this->header, offset); }
		void Write32(size_t offset, uint32_t value)
		{
			Utils::BigEndian::Write32(this->header, offset, value);
		}

	protected:
		uint8_t* header;

	private:
		uint8_t raw[Size] {};
	};
} // namespace RTC::RTCP
