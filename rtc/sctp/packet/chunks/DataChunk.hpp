/*
 * Maps the DATA chunk's fixed fields onto bytes 4 to 15: TSN at 4, stream id at 8, stream sequence
 * number at 10 and PPID at 12, each big-endian. The user payload follows, as the variable-length
 * value. The flags I, U, B and E are bits 3 down to 0 of the chunk flags. The getters serve the
 * AnyDataChunk interface; the setters write in place and do not change the length, except
 * SetUserDataPayload.
 */
#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/chunks/AnyDataChunk.hpp"

namespace RTC::SCTP
{
	// DATA chunk (RFC 9260 section 3.3.1).
	class DataChunk final : public ConcreteTLV<DataChunk, AnyDataChunk>
	{
	public:
		static constexpr const char* Name { "DataChunk" };
		static constexpr ChunkType Type { ChunkType::DATA };
		static constexpr size_t HeaderLength { 16u };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		bool CanHaveParameters() const override { return false; }
		bool CanHaveErrorCauses() const override { return false; }
		bool GetI() const override { return GetBit3(); }
		bool GetU() const override { return GetBit2(); }
		bool GetB() const override { return GetBit1(); }
		bool GetE() const override { return GetBit0(); }
		uint32_t GetTsn() const override { return Read32(4); }
		uint16_t GetStreamId() const override { return Read16(8); }
		uint16_t GetStreamSequenceNumber() const override { return Read16(10); }
		// DATA has no message id or fragment sequence number, so these two return 0 to fill the
		// shared interface.
		uint32_t GetMessageId() const override { return 0u; }
		uint32_t GetFragmentSequenceNumber() const override { return 0u; }
		uint32_t GetPayloadProtocolId() const override { return Read32(12); }
		bool HasUserDataPayload() const override { return HasVariableLengthValue(); }
		const uint8_t* GetUserDataPayload() const override { return GetVariableLengthValue(); }
		uint16_t GetUserDataPayloadLength() const override
		{
			return static_cast<uint16_t>(GetVariableLengthValueLength());
		}
		UserData GetUserData() const override;
		void SetI(bool value) { SetBit3(value); }
		void SetU(bool value) { SetBit2(value); }
		void SetB(bool value) { SetBit1(value); }
		void SetE(bool value) { SetBit0(value); }
		void SetTsn(uint32_t tsn) { Write32(4, tsn); }
		void SetStreamId(uint16_t streamId) { Write16(8, streamId); }
		void SetStreamSequenceNumber(uint16_t ssn) { Write16(10, ssn); }
		void SetPayloadProtocolId(uint32_t ppid) { Write32(12, ppid); }
		// Resizes the value to valueLength, updates the Length field and padding, then copies the
		// bytes in.
		void SetUserDataPayload(const uint8_t* data, uint16_t valueLength)
		{
			SetVariableLengthValue(data, valueLength);
		}
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
