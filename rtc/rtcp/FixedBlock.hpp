#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rtc/rtcp/WireFields.hpp"

namespace RTC::RTCP
{
	// Base of the fixed-size parts read and written field by field: sender
	// information, report blocks, DLRR sub-blocks. A parsed one is a view over the
	// received bytes; a built one owns `Size` zeroed bytes.
	template <size_t N>
	class FixedBlock : public WireFields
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
		FixedBlock() { this->header = this->raw; }
		explicit FixedBlock(const uint8_t* data) : WireFields(data) {}
		~FixedBlock() = default;

	private:
		uint8_t raw[Size] {};
	};
} // namespace RTC::RTCP
