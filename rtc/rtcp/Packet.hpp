#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <absl/container/flat_hash_map.h>

namespace RTC::RTCP
{
	// RTCP packet types (RFC 3550 section 12.1, RFC 4585 section 6.1, RFC 3611).
	enum class Type : uint8_t
	{
		SR = 200,
		RR = 201,
		SDES = 202,
		BYE = 203,
		APP = 204,
		RTPFB = 205,
		PSFB = 206,
		XR = 207
	};

	// Base of every RTCP packet the worker parses or builds. A parsed packet is a
	// view over the received bytes (no copy); a built one has no bytes until it is
	// serialized. Parsed packets are chained into a list by `next`, which does not
	// own its members.
	class Packet
	{
	public:
		// Demultiplexing test: version bits 10 and a packet type of 192 to 223
		// (RFC 5761 section 4), which no RTP payload type in use takes.
		static bool IsRtcp(const uint8_t* data, size_t length)
		{
			return length >= 4u && (data[0] & 0xC0u) == 0x80u && (data[1] & 0xE0u) == 0xC0u;
		}

		// The 4 bytes every RTCP packet starts with (RFC 3550 section 6.4.1), read in
		// place. Byte-sized members only, so it may overlay any byte address.
		class CommonHeader
		{
		public:
			static constexpr size_t Size { 4u };
			static constexpr uint8_t Version { 2u };
			// The count field is 5 bits wide.
			static constexpr size_t MaxCount { 31u };
			// The 16-bit length field counts 32-bit words minus one.
			static constexpr size_t MaxPacketSize { 65536u * 4u };

		public:
			uint8_t GetVersion() const { return this->bytes[0] >> 6; }
			bool HasPadding() const { return (this->bytes[0] & 0x20u) != 0u; }
			uint8_t GetCount() const { return this->bytes[0] & 0x1Fu; }
			uint8_t GetPacketType() const { return this->bytes[1]; }
			// Length field: the packet's size in 32-bit words minus one.
			uint16_t GetLength() const
			{
				return static_cast<uint16_t>(this->bytes[2] << 8 | this->bytes[3]);
			}
			// Writes version 2, no padding, the low 5 bits of `count`, the type and
			// the length field for a packet of `size` bytes (a multiple of 4).
			void Write(Type packetType, size_t count, size_t size);
			void SetCount(size_t count);
			void SetSize(size_t size);

		private:
			uint8_t bytes[Size];
		};

	public:
		static const std::string& TypeToString(Type type);
		// Turns a received compound datagram into a list of packets (linked by
		// GetNext) that point into `data`, which must outlive them; the caller
		// deletes each one. The walk ends, with a warning, at the first packet that
		// is not RTCP, runs past the datagram or fails to parse: the packets before
		// it are returned. Null when nothing parsed.
		static Packet* Parse(const uint8_t* data, size_t len);

	public:
		explicit Packet(Type packetType) : type(packetType) {}
		explicit Packet(CommonHeader* commonHeader)
				: type(static_cast<Type>(commonHeader->GetPacketType())), header(commonHeader)
		{
		}
		virtual ~Packet() = default;

		Packet(const Packet&) = delete;
		Packet& operator=(const Packet&) = delete;

	public:
		Packet* GetNext() const { return this->next; }
		void SetNext(Packet* packet) { this->next = packet; }
		// The packet's bytes: the received ones, or the output of the last
		// Serialize; null for a built packet never serialized.
		uint8_t* GetData() const { return reinterpret_cast<uint8_t*>(this->header); }

		virtual void Dump(int indentation = 0) const = 0;
		// Writes the whole packet at `buffer` and returns the bytes written
		// (GetSize()). Every override calls this base step first or sets the header
		// itself: it points the packet at `buffer` and writes the common header for
		// GetType(), GetCount() and GetSize(); it returns 4.
		virtual size_t Serialize(uint8_t* buffer) = 0;
		virtual Type GetType() const { return this->type; }
		// Value of the header's count field (report, chunk or source count, or the
		// feedback message type).
		virtual size_t GetCount() const = 0;
		virtual size_t GetSize() const = 0;

	protected:
		// A parsed packet is a view over the caller's bytes, which the receive path
		// only reads.
		static CommonHeader* HeaderAt(const uint8_t* data)
		{
			return reinterpret_cast<CommonHeader*>(const_cast<uint8_t*>(data));
		}

		void SetHeader(uint8_t* buffer) { this->header = reinterpret_cast<CommonHeader*>(buffer); }

		// Number of packets needed for `count` items when one packet's count field
		// holds at most 31.
		static size_t PacketsFor(size_t count)
		{
			return (count + CommonHeader::MaxCount - 1u) / CommonHeader::MaxCount;
		}

		// Writes `items` as consecutive packets of this type with at most 31 items
		// each. `writeStart` writes what follows each common header and returns its
		// size. Each header always describes the items written so far.
		template <typename Items, typename WriteStart>
		size_t SerializeSplit(uint8_t* buffer, const Items& items, WriteStart writeStart)
		{
			SetHeader(buffer);

			CommonHeader* current { this->header };
			size_t currentStart { 0u };
			size_t offset { 0u };

			for (size_t i = 0u; i < items.Size(); ++i)
			{
				if (i % CommonHeader::MaxCount == 0u)
				{
					current = reinterpret_cast<CommonHeader*>(buffer + offset);
					currentStart = offset;
					offset += CommonHeader::Size;
					offset += writeStart(buffer + offset);
				}

				offset += items[i]->Serialize(buffer + offset);
				current->Write(GetType(), i % CommonHeader::MaxCount + 1u, offset - currentStart);
			}

			return offset;
		}

	protected:
		Type type;
		Packet* next { nullptr };
		CommonHeader* header { nullptr };

	private:
		static const absl::flat_hash_map<Type, std::string> Type2String;
	};

	static_assert(sizeof(Packet::CommonHeader) == Packet::CommonHeader::Size);
	static_assert(alignof(Packet::CommonHeader) == 1u);
} // namespace RTC::RTCP
