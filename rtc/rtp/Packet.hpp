#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include <absl/container/inlined_vector.h>
#include <flatbuffers/flatbuffers.h>

#include "FBS/rtpPacket_generated.h"

#include "rtc/rtp/HeaderExtensionIds.hpp"
#include "rtc/rtp/RtpHeaderExtensionUri.hpp"
#include "rtc/rtp/codecs/DependencyDescriptor.hpp"
#include "rtc/rtp/codecs/EncodingContext.hpp"
#include "rtc/rtp/codecs/PayloadDescriptor.hpp"
#include "rtc/rtp/codecs/PayloadDescriptorHandler.hpp"
#include "worker/utils/BigEndian.hpp"
#include "worker/utils/FreeList.hpp"
#include "worker/utils/IntrusivePtr.hpp"
#include "worker/utils/Serializable.hpp"

namespace RTC::RTP
{
	// An RTP packet (RFC 3550) viewed in place in a buffer it does not own.
	// Every header field is read from and written to the bytes; the layout
	// (header, payload, padding lengths) is recomputed on each use, so in-place
	// edits by codec handlers are seen at once. Only the positions of header
	// extension elements are kept, relative to the first extension value byte,
	// so they survive a move of the bytes to another buffer.
	class Packet final : public RTC::Serializable,
											 public RTC::RTP::Codecs::DependencyDescriptor::Listener
	{
	public:
		// RFC 3550 section 5.1.
		static constexpr size_t FixedHeaderLength { 12u };
		// RFC 8285 section 4.2.
		static constexpr uint16_t OneByteExtensionsProfile { 0xBEDE };
		static constexpr uint8_t OneByteExtensionMaxId { 14u };
		static constexpr uint8_t OneByteExtensionMaxLength { 16u };
		// RFC 8285 section 4.3: the low 4 bits are application bits.
		static constexpr uint16_t TwoBytesExtensionsProfile { 0x1000 };
		static constexpr uint16_t TwoBytesExtensionsProfileMask { 0xFFF0 };
		// Room the producer gives every MID element, so that each consumer can
		// write its own MID in place.
		static constexpr uint8_t MidRtpExtensionMaxLength { 8u };

		enum class ExtensionsType : uint8_t
		{
			AUTO = 0,
			ONE_BYTE = 1,
			TWO_BYTES = 2
		};

		// One element to write with SetExtensions. `value` is read during the call
		// only and must not point into this packet's own extension block or
		// payload, which the call may move.
		struct Extension
		{
			RTC::RtpHeaderExtensionUri::Type type;
			uint8_t id;
			uint8_t len;
			const uint8_t* value;
		};

	public:
		// Demultiplexing test: long enough and version bits 10.
		static bool IsRtp(const uint8_t* data, size_t length)
		{
			return length >= FixedHeaderLength && (data[0] & 0xC0) == 0x80;
		}
		// Parses in place on `data`; the packet may grow up to `bufferLength`.
		// Returns null (after a warning under the "rtp" tag) for malformed input.
		static Packet* Parse(uint8_t* data, size_t packetLength, size_t bufferLength);
		static Packet* Parse(uint8_t* data, size_t length);
		// An empty packet with a written 12-byte header (version 2, all else 0).
		static Packet* Factory(uint8_t* buffer, size_t bufferLength);
		// The worker's per-thread packet id: random start below 2^31, then +1.
		static uint32_t GetNextQuorvelPacketId();

	public:
		// Header bytes are not written; the length becomes 12.
		Packet(uint8_t* buffer, size_t bufferLength);
		~Packet() override = default;

	public:
		// Memory from this thread's free lists.
		static void* operator new(size_t size) { return Utils::FreeList::Allocate(size); }
		static void operator delete(void* pointer, size_t size)
		{
			Utils::FreeList::Free(pointer, size);
		}

	public:
		// RTC::Serializable.
		void Dump(int indentation) const override;
		Packet* Clone(uint8_t* buffer, size_t bufferLength) const override;

		flatbuffers::Offset<FBS::RtpPacket::Dump>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

		// RTC::RTP::Codecs::DependencyDescriptor::Listener.
		void OnDependencyDescriptorUpdated(const uint8_t* data, size_t length) override;

	public:
		// Header fields.
		uint8_t GetPayloadType() const { return GetBuffer()[1] & 0x7F; }
		void SetPayloadType(uint8_t payloadType)
		{
			GetBuffer()[1] = static_cast<uint8_t>((GetBuffer()[1] & 0x80) | (payloadType & 0x7F));
		}
		bool HasMarker() const { return (GetBuffer()[1] & 0x80) != 0; }
		void SetMarker(bool marker)
		{
			GetBuffer()[1] =
				static_cast<uint8_t>((GetBuffer()[1] & 0x7F) | (marker ? uint8_t { 0x80 } : uint8_t { 0 }));
		}
		uint16_t GetSequenceNumber() const { return Utils::BigEndian::Read16(GetBuffer(), 2); }
		void SetSequenceNumber(uint16_t seq) { Utils::BigEndian::Write16(GetBuffer(), 2, seq); }
		uint32_t GetTimestamp() const { return Utils::BigEndian::Read32(GetBuffer(), 4); }
		void SetTimestamp(uint32_t timestamp) { Utils::BigEndian::Write32(GetBuffer(), 4, timestamp); }
		uint32_t GetSsrc() const { return Utils::BigEndian::Read32(GetBuffer(), 8); }
		void SetSsrc(uint32_t ssrc) { Utils::BigEndian::Write32(GetBuffer(), 8, ssrc); }
		bool HasHeaderExtension() const { return (GetBuffer()[0] & 0x10) != 0; }
		size_t GetHeaderLength() const
		{
			size_t headerLength = GetCsrcListEnd();

			if (HasHeaderExtension())
			{
				headerLength += 4u + GetExtensionValuesLength();
			}

			return headerLength;
		}

		// Payload and padding.
		uint8_t* GetPayload() const { return GetBuffer() + GetHeaderLength(); }
		size_t GetPayloadLength() const
		{
			const size_t headerLength = GetHeaderLength();
			const size_t paddingLength = GetPaddingLength();

			if (headerLength + paddingLength > GetLength())
			{
				return 0u;
			}

			return GetLength() - headerLength - paddingLength;
		}
		uint8_t GetPaddingLength() const
		{
			return HasPadding() ? GetBuffer()[GetLength() - 1] : uint8_t { 0 };
		}
		void SetPayload(const uint8_t* data, size_t length);
		// The payload bytes are the caller's to write.
		void SetPayloadLength(size_t length);
		// Opens (delta > 0) or closes (delta < 0) a gap at payloadOffset. Drops
		// any padding.
		void ShiftPayload(size_t payloadOffset, int delta);
		void SetPaddingLength(uint8_t padding);
		void PadTo4Bytes();

		// Header extensions.
		void SetExtensions(ExtensionsType type, std::span<const Extension> extensions);
		void RemoveHeaderExtension();
		void AssignExtensionIds(const HeaderExtensionIds& ids) { this->headerExtensionIds = ids; }
		// Changes the recorded length of an existing element in place; the
		// element must exist (broken invariant otherwise).
		void SetExtensionLength(uint8_t id, uint8_t newLength);
		// The value of the element with this id, or null; `len` gets its length.
		uint8_t* GetExtension(uint8_t id, uint8_t& len) const;
		bool ReadMid(std::string& mid) const;
		// The RID, or else the repaired RID (RTX packets carry only that one).
		bool ReadRid(std::string& rid) const;
		bool ReadAbsSendTime(uint32_t& absSendTime) const;
		bool ReadTransportWideCc01(uint16_t& wideSeqNumber) const;
		bool ReadSsrcAudioLevel(uint8_t& volume, bool& voice) const;
		bool ReadVideoOrientation(bool& camera, bool& flip, uint16_t& rotation) const;
		bool
		ReadAbsCaptureTime(uint64_t& absCaptureTimestamp, int64_t& estimatedCaptureClockOffset) const;
		bool ReadPlayoutDelay(uint16_t& minDelay, uint16_t& maxDelay) const;
		bool ReadQuorvelPacketId(uint32_t& packetId) const;
		bool UpdateMid(const std::string& mid);
		// Change bytes of the buffer, not the object.
		bool UpdateAbsSendTime(uint64_t ms) const;
		bool UpdateTransportWideCc01(uint16_t wideSeqNumber) const;
		bool UpdateDependencyDescriptor(const uint8_t* data, size_t length);
		// Parses the dependency-descriptor element against the stream's template
		// structure; this packet becomes the descriptor's listener. False (and
		// `descriptor` untouched) when absent or unparsable.
		bool ReadDependencyDescriptor(
			std::unique_ptr<RTC::RTP::Codecs::DependencyDescriptor>& descriptor,
			std::unique_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure>&
				templateDependencyStructure);

		// RTX (RFC 4588), in place.
		void RtxEncode(uint8_t payloadType, uint32_t ssrc, uint16_t seq);
		bool RtxDecode(uint8_t payloadType, uint32_t ssrc);

		// Codec hooks; without a handler each is a no-op with a neutral result.
		void SetPayloadDescriptorHandler(RTC::RTP::Codecs::PayloadDescriptorHandler* handler);
		bool ProcessPayload(RTC::RTP::Codecs::EncodingContext* context, bool& marker);
		std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> GetPayloadEncoder() const;
		void EncodePayload(RTC::RTP::Codecs::PayloadDescriptor::Encoder* encoder);
		void RestorePayload();
		bool IsKeyFrame() const;
		uint8_t GetSpatialLayer() const;
		uint8_t GetTemporalLayer() const;

	private:
		using TwoBytesExtensionPositions = absl::InlinedVector<std::pair<uint8_t, int64_t>, 8>;

	private:
		bool Validate();
		bool ParseExtensions();
		bool ParseOneByteExtensions(const uint8_t* values, const uint8_t* end);
		bool ParseTwoBytesExtensions(const uint8_t* values, const uint8_t* end);
		// Whether `newLength` value bytes fit the element whose value starts at
		// `value` (its own bytes plus the zero padding after it).
		bool ExtensionValueFits(uint8_t id, const uint8_t* value, uint8_t len, size_t newLength) const;
		TwoBytesExtensionPositions::const_iterator FindTwoBytesExtension(uint8_t id) const;
		void StoreTwoBytesExtension(uint8_t id, int64_t position);
		void ResetExtensionPositions();
		void DropPadding();
		bool ReadString(uint8_t id, std::string& value) const;
		uint8_t* GetFixedLengthExtension(uint8_t id, uint8_t expectedLen) const;
		void DumpExtensions(int indentation) const;

		bool HasPadding() const { return (GetBuffer()[0] & 0x20) != 0; }
		void SetPaddingBit(bool padding)
		{
			GetBuffer()[0] = static_cast<uint8_t>(
				(GetBuffer()[0] & ~0x20) | (padding ? uint8_t { 0x20 } : uint8_t { 0 }));
		}
		uint8_t GetCsrcCount() const { return GetBuffer()[0] & 0x0F; }
		size_t GetCsrcListEnd() const { return FixedHeaderLength + (4u * GetCsrcCount()); }
		uint16_t GetExtensionProfile() const
		{
			return Utils::BigEndian::Read16(GetBuffer(), GetCsrcListEnd());
		}
		size_t GetExtensionValuesLength() const
		{
			return 4u * size_t { Utils::BigEndian::Read16(GetBuffer(), GetCsrcListEnd() + 2u) };
		}
		uint8_t* GetExtensionValues() const { return GetBuffer() + GetCsrcListEnd() + 4u; }
		bool HasOneByteExtensions() const
		{
			return HasHeaderExtension() && GetExtensionProfile() == OneByteExtensionsProfile;
		}
		bool HasTwoBytesExtensions() const
		{
			return HasHeaderExtension() &&
						 (GetExtensionProfile() & TwoBytesExtensionsProfileMask) == TwoBytesExtensionsProfile;
		}

	private:
		// Position of each one-byte element's header byte (ids 1 to 14), -1 when
		// absent.
		std::array<int64_t, OneByteExtensionMaxId> oneByteExtensions;
		// Position of each two-byte element's id byte, in id order. Inline room
		// for the usual few elements, so parsing and cloning allocate nothing.
		TwoBytesExtensionPositions twoBytesExtensions;
		HeaderExtensionIds headerExtensionIds;
		// Shared with the packet's clones.
		Utils::IntrusivePtr<RTC::RTP::Codecs::PayloadDescriptorHandler> payloadDescriptorHandler;
	};
} // namespace RTC::RTP
