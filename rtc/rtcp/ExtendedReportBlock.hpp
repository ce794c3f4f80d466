#pragma once

#include <cstddef>
#include <cstdint>

namespace RTC::RTCP
{
	// One report block of an XR packet (RFC 3611 section 3): a 4-byte header
	// (block type, reserved, length in 32-bit words after the header) and a body.
	class ExtendedReportBlock
	{
	public:
		// The block types the worker reads and writes (RFC 3611 section 4).
		enum class Type : uint8_t
		{
			RRT = 4,
			DLRR = 5
		};

		static constexpr size_t HeaderSize { 4u };

	public:
		// Dispatches on the block type. Null for a block cut short (with a warning)
		// and for any other block type (with a debug line).
		static ExtendedReportBlock* Parse(const uint8_t* data, size_t len);

	public:
		explicit ExtendedReportBlock(Type blockType) : type(blockType) {}
		virtual ~ExtendedReportBlock() = default;

		ExtendedReportBlock(const ExtendedReportBlock&) = delete;
		ExtendedReportBlock& operator=(const ExtendedReportBlock&) = delete;

	public:
		Type GetType() const { return this->type; }

		virtual void Dump(int indentation = 0) const = 0;
		// Writes the whole block at `buffer`; returns GetSize().
		virtual size_t Serialize(uint8_t* buffer) const = 0;
		virtual size_t GetSize() const = 0;

	protected:
		// Writes type, reserved 0 and the length of a block of GetSize() bytes.
		size_t SerializeHeader(uint8_t* buffer) const;

	private:
		Type type;
	};
} // namespace RTC::RTCP
