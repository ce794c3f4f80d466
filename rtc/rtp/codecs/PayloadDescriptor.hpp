#pragma once

#include <cstddef>
#include <cstdint>

#include "worker/utils/FreeList.hpp"

namespace RTC::RTP::Codecs
{
	// One packet's parsed codec payload descriptor.
	class PayloadDescriptor
	{
	public:
		// The values one per-consumer rewrite wrote, kept with a stored copy so
		// that a retransmission rewrites it identically.
		class Encoder
		{
		public:
			virtual ~Encoder() = default;

		public:
			// Memory from this thread's free lists.
			static void* operator new(size_t size) { return Utils::FreeList::Allocate(size); }
			static void operator delete(void* pointer, size_t size)
			{
				Utils::FreeList::Free(pointer, size);
			}
		};

	public:
		// VP8 and VP9 (RFC 7741 and RFC 9628 section 4.2): M set, 15-bit
		// picture id.
		static constexpr uint8_t TwoBytesPictureIdFlag { 0x80 };

	public:
		// Reads the VP8 and VP9 picture id at `offset` (7 bits, or 15 with M
		// set) and moves past it; false when the bytes end first.
		static bool ReadPictureId(
			const uint8_t* data, size_t length, size_t& offset, uint16_t& pictureId, bool& twoBytes)
		{
			if (offset >= length)
			{
				return false;
			}

			twoBytes = (data[offset] & TwoBytesPictureIdFlag) != 0;

			if (!twoBytes)
			{
				pictureId = data[offset++];

				return true;
			}

			if (offset + 1u >= length)
			{
				return false;
			}

			pictureId = static_cast<uint16_t>((data[offset] & 0x7F) << 8 | data[offset + 1u]);
			offset += 2u;

			return true;
		}

	public:
		virtual ~PayloadDescriptor() = default;

	public:
		// Memory from this thread's free lists.
		static void* operator new(size_t size) { return Utils::FreeList::Allocate(size); }
		static void operator delete(void* pointer, size_t size)
		{
			Utils::FreeList::Free(pointer, size);
		}

	public:
		virtual void Dump(int indentation) const = 0;

	protected:
		static const char* Flag(bool value) { return value ? "true" : "false"; }
	};
} // namespace RTC::RTP::Codecs
