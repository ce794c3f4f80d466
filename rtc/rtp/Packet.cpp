// Parses, checks, builds and edits RTP packets in place over a caller's buffer, whose packet and
// buffer lengths the Serializable base keeps. Parse runs Validate, which walks the fixed header,
// CSRC list, extension block and padding. ParseExtensions records each element as an offset from
// the extension values: in oneByteExtensions at index id minus one (-1: absent), or in the
// id-sorted twoBytesExtensions. Readers and updaters find an element through the id that
// headerExtensionIds holds for its kind. Codec work goes to the payload descriptor handler when
// one is set.
#define QV_CLASS "RTC::RTP::Packet"

#include "rtc/rtp/Packet.hpp"

#include <algorithm>
#include <cstring>

#include "worker/Logger.hpp"
#include "worker/utils/Crypto.hpp"
#include "worker/utils/RoundUpTo4.hpp"

namespace RTC::RTP
{
	namespace
	{
		// One-byte form when every element fits it (ids 1-14, lengths 1-16);
		// otherwise the two-byte form, which can express everything.
		bool chooseOneByte(Packet::ExtensionsType type, std::span<const Packet::Extension> extensions)
		{
			// Example: AUTO with ids 1 and 3 and lengths 4 and 2 picks the one-byte form; any
			// element with id 15, length 0 or length 17 forces the two-byte form.
			switch (type)
			{
				case Packet::ExtensionsType::ONE_BYTE:
					return true;
				case Packet::ExtensionsType::TWO_BYTES:
					return false;
				case Packet::ExtensionsType::AUTO:
					break;
			}

			// An empty AUTO list takes the two-byte form; SetExtensions then writes a block with
			// no values.
			if (extensions.empty())
			{
				return false;
			}

			for (const auto& extension : extensions)
			{
				if (
					extension.id > Packet::OneByteExtensionMaxId || extension.len == 0 ||
					extension.len > Packet::OneByteExtensionMaxLength)
				{
					return false;
				}
			}

			return true;
		}
	} // namespace

	/* Static methods. */

	Packet* Packet::Parse(uint8_t* data, size_t packetLength, size_t bufferLength)
	{
		// bufferLength covers the whole buffer, which may be longer than the packet and gives
		// later edits room to grow it.
		if (packetLength > bufferLength)
		{
			ThrowTypeError(
				"packetLength (%zu bytes) cannot be bigger than bufferLength (%zu bytes)", packetLength,
				bufferLength);
		}

		if (!IsRtp(data, packetLength))
		{
			LogWarnTag(rtp, "not a RTP Packet");

			return nullptr;
		}

		auto* packet = new Packet(data, bufferLength);

		// The constructor leaves the length at the fixed header, so the real length must be set
		// before Validate reads it.
		packet->SetLength(packetLength);

		if (!packet->Validate())
		{
			delete packet;

			return nullptr;
		}

		return packet;
	}

	Packet* Packet::Parse(uint8_t* data, size_t length)
	{
		return Parse(data, length, length);
	}

	Packet* Packet::Factory(uint8_t* buffer, size_t bufferLength)
	{
		if (bufferLength < FixedHeaderLength)
		{
			ThrowTypeError("no space for fixed header");
		}

		// The constructor's length is the fixed header alone, so the new packet has an empty
		// payload.
		auto* packet = new Packet(buffer, bufferLength);

		// Version 2; no padding, extension or CSRC; everything else 0.
		buffer[0] = 0x80;
		std::memset(buffer + 1, 0, FixedHeaderLength - 1u);

		return packet;
	}

	uint32_t Packet::GetNextQuorvelPacketId()
	{
		// Each thread seeds its own counter once with a random value from 0 to 0x7FFFFFFF and then
		// counts up by one per call, wrapping at 2^32. Example: a seed of 5 gives 5, 6, 7.
		thread_local bool initialized { false };
		thread_local uint32_t nextQuorvelPacketId { 0u };

		if (!initialized)
		{
			nextQuorvelPacketId = Utils::Crypto::GetRandomInRange<uint32_t>(0u, 0x7FFFFFFFu);
			initialized = true;
		}

		return nextQuorvelPacketId++;
	}

	/* Instance methods. */

	Packet::Packet(uint8_t* initialBuffer, size_t initialBufferLength)
			: RTC::Serializable(initialBuffer, initialBufferLength)
	{
		// -1 marks every one-byte id as absent until ParseExtensions or SetExtensions records it.
		this->oneByteExtensions.fill(-1);

		SetLength(FixedHeaderLength);
	}

	bool Packet::Validate()
	{
		const uint8_t* data = GetBuffer();
		const size_t packetLength = GetLength();

		// The version is the top two bits of the first byte. Example: 0x80 gives 2.
		if ((data[0] >> 6) != 2)
		{
			LogWarnTag(rtp, "invalid Packet, version must be 2");

			return false;
		}

		const size_t csrcListEnd = GetCsrcListEnd();

		// With no CSRCs the list ends where the fixed header does, so this check is skipped.
		if (GetCsrcCount() > 0 && packetLength < csrcListEnd)
		{
			LogWarnTag(rtp, "invalid Packet, not enough space for the announced CSRC list");

			return false;
		}

		size_t headerLength = csrcListEnd;

		if (HasHeaderExtension())
		{
			// The block opens with a 2-byte profile and a 2-byte length before any value.
			if (packetLength < csrcListEnd + 4u)
			{
				LogWarnTag(rtp, "invalid Packet, not enough space for the announced Header Extension");

				return false;
			}

			// Example: no CSRCs, a 12-byte fixed header and a length field of 2 words make a
			// header of 12 + 4 + 8 = 24 bytes.
			headerLength += 4u + GetExtensionValuesLength();

			if (packetLength < headerLength)
			{
				LogWarnTag(
					rtp, "invalid Packet, not enough space for the announced Header Extension value");

				return false;
			}

			// A malformed element rejects the whole packet, so a packet that passes has no
			// recorded position that points past its block.
			if (!ParseExtensions())
			{
				LogWarnTag(rtp, "invalid Packet, invalid Extensions");

				return false;
			}
		}

		size_t paddingLength { 0u };

		if (HasPadding())
		{
			// The padding count is the packet's last byte; it must fit after the header and be
			// nonzero. Example: 100 bytes, a 24-byte header and a last byte of 4 leave a 72-byte
			// payload.
			paddingLength = data[packetLength - 1];

			if (paddingLength > packetLength - headerLength)
			{
				LogWarnTag(rtp, "invalid Packet, not enough space for announced padding");

				return false;
			}

			if (paddingLength == 0)
			{
				LogWarnTag(rtp, "invalid Packet, padding byte cannot be 0");

				return false;
			}
		}

		const uint8_t* ptr = data + headerLength + GetPayloadLength() + paddingLength;

		Assert(
			static_cast<size_t>(ptr - GetBuffer()) == GetLength(),
			"Packet computed length does not match its assigned length");

		return true;
	}

	Packet* Packet::Clone(uint8_t* cloneBuffer, size_t cloneBufferLength) const
	{
		auto* packet = new Packet(cloneBuffer, cloneBufferLength);

		// Deletes the new packet and throws when the buffer is too small.
		CloneInto(packet);

		// CloneInto copied the bytes. The recorded positions are offsets from the extension
		// values, so they stay right in the copy. The ids and the handler come along, and
		// RtpPacketChanged is then given the clone.
		packet->oneByteExtensions = this->oneByteExtensions;
		packet->twoBytesExtensions = this->twoBytesExtensions;
		packet->headerExtensionIds = this->headerExtensionIds;
		packet->payloadDescriptorHandler = this->payloadDescriptorHandler;

		if (this->payloadDescriptorHandler)
		{
			this->payloadDescriptorHandler->RtpPacketChanged(packet);
		}

		return packet;
	}

	/* Payload and padding. */

	void Packet::SetPayload(const uint8_t* data, size_t payloadLength)
	{
		// A null source is allowed only for an empty payload.
		if (!data && payloadLength > 0)
		{
			ThrowTypeError("invalid payloadLength %zu without payload", payloadLength);
		}

		// The length is set first so that the payload area exists before the copy. The padding bit
		// is cleared because the new length holds no padding. memmove also allows a source inside
		// this buffer. Example: a 24-byte header and 100 payload bytes give a length of 124.
		SetLength(GetHeaderLength() + payloadLength);
		SetPaddingBit(false);

		if (payloadLength > 0)
		{
			std::memmove(GetPayload(), data, payloadLength);
		}
	}

	void Packet::SetPayloadLength(size_t payloadLength)
	{
		// Whatever bytes already sit in the payload area are kept; only the length and the padding
		// bit change.
		SetLength(GetHeaderLength() + payloadLength);
		SetPaddingBit(false);
	}

	void Packet::ShiftPayload(size_t payloadOffset, int delta)
	{
		// Inserts (delta above 0) or removes (delta below 0) that many bytes at payloadOffset
		// inside the payload and moves what follows; inserted bytes keep their old contents.
		if (delta == 0)
		{
			return;
		}

		const size_t payloadLength = GetPayloadLength();

		if (payloadOffset >= payloadLength)
		{
			ThrowTypeError(
				"payloadOffset (%zu) is bigger than payload length (%zu)", payloadOffset, payloadLength);
		}

		// Widened before negating, so a delta of INT_MIN gives its magnitude instead of
		// overflowing.
		const auto magnitude = static_cast<size_t>(delta > 0 ? int64_t { delta } : -int64_t { delta });

		// Removing needs that many bytes after the offset. Example: payload 10, offset 8 and delta
		// -3 leave only 2 bytes, which throws.
		if (delta < 0 && payloadLength - payloadOffset < magnitude)
		{
			ThrowTypeError("negative delta (%i) too big", delta);
		}

		// Padding goes first, so the moved tail is payload only and no padding count is left at
		// the new end.
		DropPadding();

		uint8_t* gap = GetPayload() + payloadOffset;
		const size_t tail = payloadLength - payloadOffset;

		// Example: payload 10, offset 4, delta 3: the length grows by 3 first, then payload bytes
		// 4 to 9 move to 7 to 12, and bytes 4 to 6 are left for the caller to fill.
		if (delta > 0)
		{
			SetLength(GetLength() + magnitude);
			std::memmove(gap + magnitude, gap, tail);
		}
		else
		{
			// Shrinking moves bytes from within the old length back over the removed ones.
			SetLength(GetLength() - magnitude);
			std::memmove(gap, gap + magnitude, tail - magnitude);
		}
	}

	void Packet::SetPaddingLength(uint8_t padding)
	{
		// Existing padding is replaced, not added to. Example: length 110 with 2 bytes of padding
		// and a new padding of 4 gives 112, whose last byte becomes 4.
		const size_t newLength = GetLength() - GetPaddingLength() + padding;

		SetLength(newLength);

		if (padding > 0)
		{
			SetPaddingBit(true);
			GetBuffer()[newLength - 1] = padding;
		}
		else
		{
			SetPaddingBit(false);
		}
	}

	void Packet::PadTo4Bytes()
	{
		// Example: 101 unpadded bytes round up to 104, with 3 bytes of padding whose count ends
		// the packet. 100 unpadded bytes that carry 4 bytes of padding drop them and end at 100.
		const size_t unpadded = GetLength() - GetPaddingLength();
		const size_t target = Utils::RoundUpTo4(unpadded);

		if (target == GetLength())
		{
			return;
		}

		SetLength(target);

		if (target == unpadded)
		{
			SetPaddingBit(false);
		}
		else
		{
			SetPaddingBit(true);
			GetBuffer()[target - 1] = static_cast<uint8_t>(target - unpadded);
		}
	}

	void Packet::DropPadding()
	{
		if (!HasPadding())
		{
			return;
		}

		SetLength(GetLength() - GetPaddingLength());
		SetPaddingBit(false);
	}

	/* RTX. */

	void Packet::RtxEncode(uint8_t payloadType, uint32_t ssrc, uint16_t seq)
	{
		// Padding is dropped first, so the packet ends at its payload and the two inserted bytes
		// add exactly 2 to the length.
		DropPadding();

		const size_t payloadLength = GetPayloadLength();

		// The length grows before the move, so the shifted payload's last two bytes lie inside the
		// packet.
		SetLength(GetLength() + 2u);
		SetPayloadType(payloadType);
		SetSsrc(ssrc);

		uint8_t* payload = GetPayload();

		// RFC 4588 section 4: the original sequence number opens the payload.
		std::memmove(payload + 2, payload, payloadLength);
		// The old number is read before SetSequenceNumber replaces it. Example: original 1000 and
		// seq 7 give a payload that opens with 0x03 0xE8 and a header number of 7.
		Utils::BigEndian::Write16(payload, 0, GetSequenceNumber());
		SetSequenceNumber(seq);
	}

	bool Packet::RtxDecode(uint8_t payloadType, uint32_t ssrc)
	{
		const size_t payloadLength = GetPayloadLength();

		// With fewer than 2 payload bytes there is no original sequence number, and the packet is
		// left as it was.
		if (payloadLength < 2u)
		{
			return false;
		}

		uint8_t* payload = GetPayload();

		SetPayloadType(payloadType);
		SetSequenceNumber(Utils::BigEndian::Read16(payload, 0));
		SetSsrc(ssrc);
		std::memmove(payload, payload + 2, payloadLength - 2u);
		// DropPadding runs before the length shrinks by 2, because it reads the padding count from
		// the current last byte, which the move does not touch.
		DropPadding();
		SetLength(GetLength() - 2u);

		return true;
	}

	/* Codec hooks. */

	void Packet::SetPayloadDescriptorHandler(RTC::RTP::Codecs::PayloadDescriptorHandler* handler)
	{
		// The packet takes ownership of handler, replacing any earlier one.
		this->payloadDescriptorHandler.reset(handler);
	}

	bool Packet::ProcessPayload(RTC::RTP::Codecs::EncodingContext* context, bool& marker)
	{
		// Without a handler the payload is passed on unchanged and counts as processed.
		if (!this->payloadDescriptorHandler)
		{
			return true;
		}

		return this->payloadDescriptorHandler->Process(context, this, marker);
	}

	std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> Packet::GetPayloadEncoder() const
	{
		if (!this->payloadDescriptorHandler)
		{
			return nullptr;
		}

		return this->payloadDescriptorHandler->GetEncoder();
	}

	void Packet::EncodePayload(RTC::RTP::Codecs::PayloadDescriptor::Encoder* encoder)
	{
		if (this->payloadDescriptorHandler)
		{
			this->payloadDescriptorHandler->Encode(this, encoder);
		}
	}

	void Packet::RestorePayload()
	{
		if (this->payloadDescriptorHandler)
		{
			this->payloadDescriptorHandler->Restore(this);
		}
	}

	bool Packet::IsKeyFrame() const
	{
		// Without a handler a packet is never a key frame, and both of its layers read as 0.
		return this->payloadDescriptorHandler && this->payloadDescriptorHandler->IsKeyFrame();
	}

	uint8_t Packet::GetSpatialLayer() const
	{
		return this->payloadDescriptorHandler ? this->payloadDescriptorHandler->GetSpatialLayer() : 0u;
	}

	uint8_t Packet::GetTemporalLayer() const
	{
		return this->payloadDescriptorHandler ? this->payloadDescriptorHandler->GetTemporalLayer() : 0u;
	}

	void Packet::OnDependencyDescriptorUpdated(const uint8_t* data, size_t dataLength)
	{
		// The result is dropped; UpdateDependencyDescriptor only logs a failure.
		UpdateDependencyDescriptor(data, dataLength);
	}

	/* Header extensions. */

	bool Packet::ParseExtensions()
	{
		// No block, or a block with only its 4-byte header, leaves nothing to record.
		if (!HasHeaderExtension() || GetExtensionValuesLength() == 0)
		{
			return true;
		}

		const uint8_t* values = GetExtensionValues();
		const uint8_t* end = values + GetExtensionValuesLength();

		if (HasOneByteExtensions())
		{
			return ParseOneByteExtensions(values, end);
		}

		if (HasTwoBytesExtensions())
		{
			return ParseTwoBytesExtensions(values, end);
		}

		// Another profile: valid, but nothing in it is ever looked up.
		return true;
	}

	bool Packet::ParseOneByteExtensions(const uint8_t* values, const uint8_t* end)
	{
		const uint8_t* ptr = values;

		while (ptr < end)
		{
			// The high nibble is the id and the low nibble the length minus one. Example: 0x12 is
			// id 1 with 3 value bytes.
			const uint8_t id = *ptr >> 4;

			// RFC 8285 section 4.2: id 0 is a padding byte, id 15 ends the block.
			if (id == 0)
			{
				++ptr;

				continue;
			}

			if (id == 15)
			{
				break;
			}

			const size_t len = (*ptr & 0x0F) + 1u;

			// An element that runs past the block makes Validate reject the packet.
			if (ptr + 1 + len > end)
			{
				LogWarnTag(
					rtp, "not enough space for the announced value of the One-Byte Extension with id %hhu",
					id);

				return false;
			}

			// The position is the header byte's offset from the values; a repeated id keeps the
			// later position.
			this->oneByteExtensions[id - 1] = ptr - values;
			ptr += 1 + len;
		}

		return true;
	}

	bool Packet::ParseTwoBytesExtensions(const uint8_t* values, const uint8_t* end)
	{
		const uint8_t* ptr = values;

		// An element needs its id and length bytes inside the block.
		while (ptr + 1 < end)
		{
			const uint8_t id = *ptr;

			// RFC 8285 section 4.3: an id byte 0 is padding.
			if (id == 0)
			{
				++ptr;

				continue;
			}

			// Unlike the one-byte form, the length byte is the real length and may be 0. Example:
			// 05 02 followed by two bytes is id 5 with length 2.
			const size_t len = ptr[1];

			if (ptr + 2 + len > end)
			{
				LogWarnTag(
					rtp, "not enough space for the announced value of the Two-Bytes Extension with id %hhu",
					id);

				return false;
			}

			StoreTwoBytesExtension(id, ptr - values);
			ptr += 2 + len;
		}

		return true;
	}

	Packet::TwoBytesExtensionPositions::const_iterator Packet::FindTwoBytesExtension(uint8_t id) const
	{
		// A linear search; StoreTwoBytesExtension keeps at most one entry per id.
		return std::find_if(
			this->twoBytesExtensions.begin(), this->twoBytesExtensions.end(),
			[id](const auto& entry) { return entry.first == id; });
	}

	void Packet::StoreTwoBytesExtension(uint8_t id, int64_t position)
	{
		// Kept in id order; a repeated id keeps its last position.
		auto it = std::lower_bound(
			this->twoBytesExtensions.begin(), this->twoBytesExtensions.end(), id,
			[](const auto& entry, uint8_t value) { return entry.first < value; });

		if (it != this->twoBytesExtensions.end() && it->first == id)
		{
			it->second = position;
		}
		else
		{
			this->twoBytesExtensions.insert(it, { id, position });
		}
	}

	void Packet::ResetExtensionPositions()
	{
		this->oneByteExtensions.fill(-1);
		this->twoBytesExtensions.clear();
	}

	void Packet::SetExtensions(ExtensionsType type, std::span<const Extension> extensions)
	{
		// After the checks, the block is resized in place, the elements are written in the given
		// order with their positions and ids recorded, and the rest of the block is zeroed.
		const bool oneByte = chooseOneByte(type, extensions);
		size_t contentLength { 0u };

		// Every check runs before anything changes, so a refused list leaves the
		// packet as it was.
		for (const auto& extension : extensions)
		{
			if (extension.id == 0)
			{
				ThrowTypeError("invalid Extension with id 0");
			}

			if (!oneByte)
			{
				// Two-byte form: the id and length bytes plus the value, with no limit beyond the
				// 255 a length byte holds.
				contentLength += 2u + extension.len;

				continue;
			}

			if (extension.id > OneByteExtensionMaxId)
			{
				ThrowTypeError(
					"invalid Extension with id %hhu > 14 when using One-Byte Extensions", extension.id);
			}

			if (extension.len == 0)
			{
				ThrowTypeError(
					"invalid Extension with id %hhu and length 0 when using One-Byte Extensions",
					extension.id);
			}

			if (extension.len > OneByteExtensionMaxLength)
			{
				ThrowTypeError(
					"invalid Extension with id %hhu and length %hhu when using One-Byte Extensions",
					extension.id, extension.len);
			}

			// Example: one-byte elements of lengths 3 and 1 need 4 + 2 = 6 bytes, padded to 8,
			// which is a length field of 2 words.
			contentLength += 1u + extension.len;
		}

		const size_t paddedLength = Utils::RoundUpTo4(contentLength);

		// The block length is a 16-bit count of 32-bit words (RFC 3550 5.3.1).
		if (paddedLength / 4u > 0xFFFFu)
		{
			ThrowTypeError("too many Extensions (%zu bytes)", paddedLength);
		}

		uint8_t* data = GetBuffer();
		const size_t csrcListEnd = GetCsrcListEnd();
		const size_t valuesOffset = csrcListEnd + 4u;
		const size_t oldLength = GetLength();

		if (HasHeaderExtension())
		{
			const size_t oldValuesLength = GetExtensionValuesLength();

			// At the same size the values are overwritten in place and nothing moves.
			if (paddedLength != oldValuesLength)
			{
				// Everything after the old values, payload and padding, moves to follow the new
				// values; the length is set first so that the packet covers the moved bytes.
				SetLength(oldLength - oldValuesLength + paddedLength);
				std::memmove(
					data + valuesOffset + paddedLength, data + valuesOffset + oldValuesLength,
					oldLength - valuesOffset - oldValuesLength);
				Utils::BigEndian::Write16(data, csrcListEnd + 2u, static_cast<uint16_t>(paddedLength / 4u));
			}

			// The profile is rewritten only when it does not already name the chosen form.
			const uint16_t profile = GetExtensionProfile();

			if (oneByte && profile != OneByteExtensionsProfile)
			{
				Utils::BigEndian::Write16(data, csrcListEnd, OneByteExtensionsProfile);
			}
			// An existing two-byte profile keeps its application bits.
			else if (!oneByte && (profile & TwoBytesExtensionsProfileMask) != TwoBytesExtensionsProfile)
			{
				Utils::BigEndian::Write16(data, csrcListEnd, TwoBytesExtensionsProfile);
			}
		}
		else
		{
			// With no block yet, the 4-byte block header and the values go right after the CSRC
			// list, the payload shifts by 4 + paddedLength, and the extension bit is set.
			SetLength(oldLength + 4u + paddedLength);
			std::memmove(data + valuesOffset + paddedLength, data + csrcListEnd, oldLength - csrcListEnd);
			data[0] |= 0x10;
			Utils::BigEndian::Write16(
				data, csrcListEnd, oneByte ? OneByteExtensionsProfile : TwoBytesExtensionsProfile);
			Utils::BigEndian::Write16(data, csrcListEnd + 2u, static_cast<uint16_t>(paddedLength / 4u));
		}

		// Positions and ids are rebuilt from the new list, so any kind not in it reads as absent.
		ResetExtensionPositions();
		this->headerExtensionIds = {};

		uint8_t* values = data + valuesOffset;
		size_t pos { 0u };

		for (const auto& extension : extensions)
		{
			if (oneByte)
			{
				this->oneByteExtensions[extension.id - 1] = static_cast<int64_t>(pos);
				// Example: id 3 with 2 value bytes is written as 0x31.
				values[pos++] = static_cast<uint8_t>((extension.id << 4) | (extension.len - 1));
			}
			else
			{
				StoreTwoBytesExtension(extension.id, static_cast<int64_t>(pos));
				values[pos++] = extension.id;
				values[pos++] = extension.len;
			}

			// Nothing is copied for a zero-length value, so its value pointer is never read.
			if (extension.len > 0)
			{
				std::memcpy(values + pos, extension.value, extension.len);
			}

			pos += extension.len;
			this->headerExtensionIds.Set(extension.type, extension.id);
		}

		// The tail up to the padded length is zeroed, and both parsers skip zero bytes as padding.
		// Example: 6 content bytes get 2 zero bytes.
		std::memset(values + pos, 0, paddedLength - pos);
	}

	void Packet::RemoveHeaderExtension()
	{
		if (!HasHeaderExtension())
		{
			return;
		}

		// Positions are cleared because the values they point into are about to be removed.
		ResetExtensionPositions();

		uint8_t* data = GetBuffer();
		const size_t csrcListEnd = GetCsrcListEnd();
		const size_t blockLength = 4u + GetExtensionValuesLength();
		const size_t oldLength = GetLength();

		// Everything after the block moves back over it; then the length shrinks and the extension
		// bit is cleared.
		std::memmove(
			data + csrcListEnd, data + csrcListEnd + blockLength, oldLength - csrcListEnd - blockLength);
		SetLength(oldLength - blockLength);
		data[0] &= ~0x10;
	}

	void Packet::SetExtensionLength(uint8_t id, uint8_t newLength)
	{
		Assert(id > 0, "id cannot be 0");

		// Only the element's length field is rewritten, so the caller must first make sure the
		// room exists, as the updaters do with ExtensionValueFits. Shrinking zeroes the freed
		// bytes so that the parsers read them as padding.
		uint8_t* values = GetExtensionValues();

		if (HasOneByteExtensions())
		{
			const int64_t offset = id <= OneByteExtensionMaxId ? this->oneByteExtensions[id - 1] : -1;

			Assert(offset != -1, "extension with id %hhu not found", id);

			uint8_t* header = values + offset;
			// Example: a 4-byte value cut to 2 zeroes its last 2 bytes and stores 1 in the low
			// nibble.
			const uint8_t oldLength = (*header & 0x0F) + 1;

			// Freed value bytes become padding.
			if (newLength < oldLength)
			{
				std::memset(header + 1 + newLength, 0, oldLength - newLength);
			}

			*header = static_cast<uint8_t>((id << 4) | ((newLength - 1) & 0x0F));
		}
		else if (HasTwoBytesExtensions())
		{
			const auto it = FindTwoBytesExtension(id);

			Assert(it != this->twoBytesExtensions.end(), "extension with id %hhu not found", id);

			uint8_t* header = values + it->second;
			const uint8_t oldLength = header[1];

			if (newLength < oldLength)
			{
				std::memset(header + 2 + newLength, 0, oldLength - newLength);
			}

			header[1] = newLength;
		}
	}

	uint8_t* Packet::GetExtension(uint8_t id, uint8_t& len) const
	{
		// Id 0 means the kind is not in use, so nothing is looked up.
		if (id == 0)
		{
			return nullptr;
		}

		if (HasOneByteExtensions())
		{
			if (id > OneByteExtensionMaxId || this->oneByteExtensions[id - 1] == -1)
			{
				return nullptr;
			}

			// len is written only when an element is found; the returned pointer is to the value,
			// past the header byte or bytes.
			uint8_t* header = GetExtensionValues() + this->oneByteExtensions[id - 1];

			len = (*header & 0x0F) + 1;

			return header + 1;
		}

		if (HasTwoBytesExtensions())
		{
			const auto it = FindTwoBytesExtension(id);

			if (it == this->twoBytesExtensions.end())
			{
				return nullptr;
			}

			uint8_t* header = GetExtensionValues() + it->second;

			len = header[1];

			return header + 2;
		}

		return nullptr;
	}

	bool
	Packet::ExtensionValueFits(uint8_t id, const uint8_t* value, uint8_t len, size_t newLength) const
	{
		const bool oneByte = HasOneByteExtensions();
		// One-byte values hold 1 to 16 bytes; two-byte values hold 0 to 255.
		const size_t minLength = oneByte ? 1u : 0u;
		const size_t maxLength = oneByte ? OneByteExtensionMaxLength : 0xFFu;

		if (id == 0 || newLength < minLength || newLength > maxLength)
		{
			return false;
		}

		// Zero bytes after the value are padding and may be claimed.
		const uint8_t* end = GetExtensionValues() + GetExtensionValuesLength();
		const uint8_t* ptr = value + len;
		size_t room = len;

		// Example: a 3-byte value followed by two zero bytes and then another element has room for
		// 5, so a new length of 6 does not fit.
		while (room < newLength && ptr < end && *ptr == 0)
		{
			++ptr;
			++room;
		}

		return room >= newLength;
	}

	uint8_t* Packet::GetFixedLengthExtension(uint8_t id, uint8_t expectedLen) const
	{
		uint8_t len { 0u };
		uint8_t* value = GetExtension(id, len);

		// A length other than the expected one counts as absent.
		return (value && len == expectedLen) ? value : nullptr;
	}

	bool Packet::ReadString(uint8_t id, std::string& value) const
	{
		uint8_t len { 0u };
		const uint8_t* data = GetExtension(id, len);

		// The two-byte form can carry an empty value, which names nothing.
		if (!data || len == 0)
		{
			return false;
		}

		value.assign(reinterpret_cast<const char*>(data), len);

		return true;
	}

	bool Packet::ReadMid(std::string& mid) const
	{
		return ReadString(this->headerExtensionIds.mid, mid);
	}

	bool Packet::ReadRid(std::string& rid) const
	{
		// Falls back to the repaired stream id when the stream id element is absent or empty.
		return ReadString(this->headerExtensionIds.rid, rid) ||
					 ReadString(this->headerExtensionIds.rrid, rid);
	}

	bool Packet::ReadAbsSendTime(uint32_t& absSendTime) const
	{
		const uint8_t* value = GetFixedLengthExtension(this->headerExtensionIds.absSendTime, 3u);

		if (!value)
		{
			return false;
		}

		// The 24-bit value is returned as read, in 6.18 fixed-point seconds.
		absSendTime = Utils::BigEndian::Read24(value, 0);

		return true;
	}

	bool Packet::ReadTransportWideCc01(uint16_t& wideSeqNumber) const
	{
		const uint8_t* value = GetFixedLengthExtension(this->headerExtensionIds.transportWideCc01, 2u);

		if (!value)
		{
			return false;
		}

		wideSeqNumber = Utils::BigEndian::Read16(value, 0);

		return true;
	}

	bool Packet::ReadSsrcAudioLevel(uint8_t& volume, bool& voice) const
	{
		const uint8_t* value = GetFixedLengthExtension(this->headerExtensionIds.ssrcAudioLevel, 1u);

		if (!value)
		{
			return false;
		}

		// RFC 6464 section 3.
		voice = (value[0] & 0x80) != 0;
		volume = value[0] & 0x7F;

		return true;
	}

	bool Packet::ReadVideoOrientation(bool& camera, bool& flip, uint16_t& rotation) const
	{
		const uint8_t* value = GetFixedLengthExtension(this->headerExtensionIds.videoOrientation, 1u);

		if (!value)
		{
			return false;
		}

		// 3GPP TS 26.114 section 7.4.5: C, F and two rotation bits.
		camera = (value[0] & 0x08) != 0;
		flip = (value[0] & 0x04) != 0;
		// Example: rotation bits 01 give 90, and 11 give 270.
		rotation = static_cast<uint16_t>((value[0] & 0x03) * 90);

		return true;
	}

	bool Packet::ReadAbsCaptureTime(
		uint64_t& absCaptureTimestamp, int64_t& estimatedCaptureClockOffset) const
	{
		uint8_t len { 0u };
		const uint8_t* value = GetExtension(this->headerExtensionIds.absCaptureTime, len);

		// 8 bytes carry only the timestamp and 16 add the clock offset; any other length is
		// refused.
		if (!value || (len != 8u && len != 16u))
		{
			return false;
		}

		absCaptureTimestamp = Utils::BigEndian::Read64(value, 0);
		estimatedCaptureClockOffset =
			len == 16u ? static_cast<int64_t>(Utils::BigEndian::Read64(value, 8)) : 0;

		return true;
	}

	bool Packet::ReadPlayoutDelay(uint16_t& minDelay, uint16_t& maxDelay) const
	{
		const uint8_t* value = GetFixedLengthExtension(this->headerExtensionIds.playoutDelay, 3u);

		if (!value)
		{
			return false;
		}

		// Two 12-bit values are packed into 3 bytes. Example: 01 23 45 give a minimum of 0x012
		// (18) and a maximum of 0x345 (837).
		minDelay = static_cast<uint16_t>(value[0] << 4 | value[1] >> 4);
		maxDelay = static_cast<uint16_t>((value[1] & 0x0F) << 8 | value[2]);

		return true;
	}

	bool Packet::ReadQuorvelPacketId(uint32_t& packetId) const
	{
		const uint8_t* value = GetFixedLengthExtension(this->headerExtensionIds.quorvelPacketId, 4u);

		if (!value)
		{
			return false;
		}

		packetId = Utils::BigEndian::Read32(value, 0);

		return true;
	}

	bool Packet::UpdateMid(const std::string& mid)
	{
		const uint8_t id = this->headerExtensionIds.mid;
		uint8_t len { 0u };
		uint8_t* value = GetExtension(id, len);

		if (!value)
		{
			return false;
		}

		if (mid.size() > MidRtpExtensionMaxLength)
		{
			LogError(
				"no enough space for MID value [MidRtpExtensionMaxLength:%hhu, mid:'%s']",
				MidRtpExtensionMaxLength, mid.c_str());

			return false;
		}

		// Writing past the element's room would overwrite the next element or
		// the payload; an empty value cannot be expressed in the one-byte form.
		if (!ExtensionValueFits(id, value, len, mid.size()))
		{
			LogWarnTag(rtp, "MID value does not fit its extension element [mid:'%s']", mid.c_str());

			return false;
		}

		// The new value is copied over the old one, and over any padding it claims, before the
		// length field is changed.
		std::memcpy(value, mid.data(), mid.size());
		SetExtensionLength(id, static_cast<uint8_t>(mid.size()));

		return true;
	}

	bool Packet::UpdateAbsSendTime(uint64_t ms) const
	{
		uint8_t* value = GetFixedLengthExtension(this->headerExtensionIds.absSendTime, 3u);

		if (!value)
		{
			return false;
		}

		// Seconds in 6.18 fixed point, rounded to nearest; ms below 2^46 so that
		// the shift cannot overflow.
		const uint64_t msBits = ms & ((uint64_t { 1 } << 46) - 1u);
		// Example: 1500 ms gives ((1500 << 18) + 500) / 1000 = 393216, which is 1.5 in 6.18 form.
		// Only the low 24 bits are kept, so the seconds wrap every 64.
		const uint64_t absSendTime = ((msBits << 18) + 500u) / 1000u;

		Utils::BigEndian::Write24(value, 0, static_cast<uint32_t>(absSendTime & 0xFFFFFFu));

		return true;
	}

	bool Packet::UpdateTransportWideCc01(uint16_t wideSeqNumber) const
	{
		uint8_t* value = GetFixedLengthExtension(this->headerExtensionIds.transportWideCc01, 2u);

		if (!value)
		{
			return false;
		}

		Utils::BigEndian::Write16(value, 0, wideSeqNumber);

		return true;
	}

	bool Packet::ReadDependencyDescriptor(
		std::unique_ptr<RTC::RTP::Codecs::DependencyDescriptor>& descriptor,
		std::unique_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure>&
			templateDependencyStructure)
	{
		const uint8_t id = this->headerExtensionIds.dependencyDescriptor;

		// A kind with no id is not parsed at all.
		if (id == 0u)
		{
			return false;
		}

		uint8_t len { 0u };
		const uint8_t* value = GetExtension(id, len);
		// An absent element is passed as null with length 0. Parse may update
		// templateDependencyStructure, and descriptor is replaced only when Parse succeeds.
		auto parsed = RTC::RTP::Codecs::DependencyDescriptor::Parse(
			value, value ? len : 0u, this, templateDependencyStructure);

		if (!parsed)
		{
			return false;
		}

		descriptor = std::move(parsed);

		return true;
	}

	bool Packet::UpdateDependencyDescriptor(const uint8_t* data, size_t dataLength)
	{
		const uint8_t id = this->headerExtensionIds.dependencyDescriptor;
		uint8_t len { 0u };
		uint8_t* value = GetExtension(id, len);

		if (!value)
		{
			LogWarnTag(rtp, "dependency description not found");

			return false;
		}

		if (!ExtensionValueFits(id, value, len, dataLength))
		{
			LogWarnTag(rtp, "dependency descriptor does not fit its extension element");

			return false;
		}

		// memmove, since data may point into this same element.
		std::memmove(value, data, dataLength);
		SetExtensionLength(id, static_cast<uint8_t>(dataLength));

		return true;
	}

	void Packet::DumpExtensions(int indentation) const
	{
		LogDump(
			indentation, "  header extension: id:%hu, value length:%zu", GetExtensionProfile(),
			GetExtensionValuesLength());

		const bool oneByte = HasOneByteExtensions();

		if (!oneByte && !HasTwoBytesExtensions())
		{
			return;
		}

		const uint8_t* values = GetExtensionValues();
		std::string elements;
		auto append = [&elements](unsigned id, unsigned len)
		{
			if (!elements.empty())
			{
				elements += ", ";
			}

			elements += "{id:" + std::to_string(id) + ", len:" + std::to_string(len) + "}";
		};

		// Each recorded element is listed with the id and length read from its own header bytes.
		if (oneByte)
		{
			for (const int64_t position : this->oneByteExtensions)
			{
				if (position != -1)
				{
					append(values[position] >> 4, (values[position] & 0x0F) + 1u);
				}
			}
		}
		else
		{
			for (const auto& [id, position] : this->twoBytesExtensions)
			{
				append(values[position], values[position + 1]);
			}
		}

		LogDump(
			indentation, "  RFC5285 extensions (%s): %s", oneByte ? "One-Byte" : "Two-Bytes",
			elements.c_str());
		LogDump(indentation + 1, "<Extensions>");

		const auto& ids = this->headerExtensionIds;
		std::string text;
		uint8_t len { 0u };

		if (ReadMid(text))
		{
			LogDump(indentation + 1, "  mid: id:%hhu, value:'%s'", ids.mid, text.c_str());
		}

		// ReadRid falls back to the rrid, so this line can show the rrid's value under the rid's
		// id.
		if (ReadRid(text))
		{
			LogDump(indentation + 1, "  rid: id:%hhu, value:'%s'", ids.rid, text.c_str());
		}

		if (ReadString(ids.rrid, text))
		{
			LogDump(indentation + 1, "  rrid: id:%hhu, value:'%s'", ids.rrid, text.c_str());
		}

		if (uint32_t absSendTime { 0u }; ReadAbsSendTime(absSendTime))
		{
			LogDump(indentation + 1, "  absSendTime: id:%hhu, value:%u", ids.absSendTime, absSendTime);
		}

		if (uint16_t wideSeqNumber { 0u }; ReadTransportWideCc01(wideSeqNumber))
		{
			LogDump(
				indentation + 1, "  transportWideCc01: id:%hhu, value:%hu", ids.transportWideCc01,
				wideSeqNumber);
		}

		uint8_t volume { 0u };
		bool voice { false };

		if (ReadSsrcAudioLevel(volume, voice))
		{
			LogDump(
				indentation + 1, "  ssrcAudioLevel: id:%hhu, volume:%hhu, voice:%s", ids.ssrcAudioLevel,
				volume, voice ? "true" : "false");
		}

		if (GetExtension(ids.dependencyDescriptor, len))
		{
			LogDump(
				indentation + 1, "  dependencyDescriptor: id:%hhu, length:%hhu", ids.dependencyDescriptor,
				len);
		}

		bool camera { false };
		bool flip { false };
		uint16_t rotation { 0u };

		if (ReadVideoOrientation(camera, flip, rotation))
		{
			LogDump(
				indentation + 1, "  videoOrientation: id:%hhu, camera:%s, flip:%s, rotation:%hu",
				ids.videoOrientation, camera ? "true" : "false", flip ? "true" : "false", rotation);
		}

		uint64_t absCaptureTimestamp { 0u };
		int64_t estimatedCaptureClockOffset { 0 };

		if (ReadAbsCaptureTime(absCaptureTimestamp, estimatedCaptureClockOffset))
		{
			LogDump(
				indentation + 1,
				"  absCaptureTime: id:%hhu, absCaptureTimestamp:%llu, estimatedCaptureClockOffset:%lld",
				ids.absCaptureTime, static_cast<unsigned long long>(absCaptureTimestamp),
				static_cast<long long>(estimatedCaptureClockOffset));
		}

		uint16_t minDelay { 0u };
		uint16_t maxDelay { 0u };

		if (ReadPlayoutDelay(minDelay, maxDelay))
		{
			LogDump(
				indentation + 1, "  playoutDelay: id:%hhu, minDelay:%hu, maxDelay:%hu", ids.playoutDelay,
				minDelay, maxDelay);
		}

		if (uint32_t packetId { 0u }; ReadQuorvelPacketId(packetId))
		{
			LogDump(
				indentation + 1, "  quorvelPacketId: id:%hhu, quorvelPacketId:%u", ids.quorvelPacketId,
				packetId);
		}

		LogDump(indentation + 1, "</Extensions>");
	}

	/* Dump. */

	flatbuffers::Offset<FBS::RtpPacket::Dump>
	Packet::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		std::string mid;
		std::string rid;
		std::string rrid;
		uint16_t wideSeqNumber { 0u };

		ReadMid(mid);
		ReadRid(rid);
		ReadString(this->headerExtensionIds.rrid, rrid);

		const bool hasWideSeqNumber = ReadTransportWideCc01(wideSeqNumber);

		// Empty strings become absent fields, and the wide sequence number is set only when its
		// element was read.
		return FBS::RtpPacket::CreateDumpDirect(
			builder, GetPayloadType(), GetSequenceNumber(), GetTimestamp(), HasMarker(), GetSsrc(),
			IsKeyFrame(), GetLength(), GetPayloadLength(), GetSpatialLayer(), GetTemporalLayer(),
			mid.empty() ? nullptr : mid.c_str(), rid.empty() ? nullptr : rid.c_str(),
			rrid.empty() ? nullptr : rrid.c_str(),
			hasWideSeqNumber ? flatbuffers::Optional<uint16_t>(wideSeqNumber) : flatbuffers::nullopt);
	}

	void Packet::Dump(int indentation) const
	{
		LogDump(indentation, "<RTP::Packet>");
		LogDump(indentation, "  length: %zu (buffer length: %zu)", GetLength(), GetBufferLength());
		LogDump(indentation, "  sequence number: %hu", GetSequenceNumber());
		LogDump(indentation, "  timestamp: %u", GetTimestamp());
		LogDump(indentation, "  marker: %s", HasMarker() ? "true" : "false");
		LogDump(indentation, "  payload type: %hhu", GetPayloadType());
		LogDump(indentation, "  ssrc: %u", GetSsrc());
		// Prints only whether CSRCs are present, not the list itself.
		LogDump(indentation, "  csrcs: %s", GetCsrcCount() > 0 ? "true" : "false");

		if (HasHeaderExtension())
		{
			DumpExtensions(indentation);
		}

		LogDump(indentation, "  payload length: %zu", GetPayloadLength());
		LogDump(indentation, "  padding length: %hhu", GetPaddingLength());
		LogDump(indentation, "  padded to 4 bytes: %s", GetLength() % 4 == 0 ? "yes" : "no");

		if (this->payloadDescriptorHandler)
		{
			LogDump(indentation + 1, "<PayloadDescriptorHandler>");
			LogDump(indentation + 1, "  key frame: %s", IsKeyFrame() ? "true" : "false");
			LogDump(indentation + 1, "  spatial layer: %hhu", GetSpatialLayer());
			LogDump(indentation + 1, "  temporal layer: %hhu", GetTemporalLayer());
			LogDump(indentation + 1, "</PayloadDescriptorHandler>");
		}

		LogDump(indentation, "</RTP::Packet>");
	}
} // namespace RTC::RTP
