/*
 * Declares the base class that every SCTP chunk type derives from, built over TLV. It provides
 * accessors for the type and flags bytes, per-bit flag access, and the parameter and error-cause
 * lists with their parse, add, serialize and clone hooks. Concrete classes say which list they may
 * carry through CanHaveParameters and CanHaveErrorCauses. The assertions throw when a caller uses
 * a list the class does not allow. Elements join a list either by copy or by in-place building;
 * while an in-place element is pending, NeedsConsolidation is true and other additions throw.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtc/sctp/packet/ErrorCause.hpp"
#include "rtc/sctp/packet/Parameter.hpp"
#include "rtc/sctp/packet/TLV.hpp"

namespace RTC::SCTP
{
	// Base of every SCTP chunk (RFC 9260 section 3.2): type and flags bytes, and
	// the lists of parameters or error causes that some classes carry.
	class Chunk : public TLV
	{
	public:
		// Type byte values for the chunks this code names; any other byte is still accepted by
		// IsChunk and maps to UNKNOWN in ChunkTypeToString.
		enum class ChunkType : uint8_t
		{
			DATA = 0,
			INIT = 1,
			INIT_ACK = 2,
			SACK = 3,
			HEARTBEAT_REQUEST = 4,
			HEARTBEAT_ACK = 5,
			ABORT = 6,
			SHUTDOWN = 7,
			SHUTDOWN_ACK = 8,
			OPERATION_ERROR = 9,
			COOKIE_ECHO = 10,
			COOKIE_ACK = 11,
			ECNE = 12,
			CWR = 13,
			SHUTDOWN_COMPLETE = 14,
			I_DATA = 64,
			RE_CONFIG = 130,
			FORWARD_TSN = 192,
			I_FORWARD_TSN = 194
		};

		using ElementType = ChunkType;

		using ParametersIterator = std::vector<Parameter*>::const_iterator;
		using ErrorCausesIterator = std::vector<ErrorCause*>::const_iterator;

	public:
		static const std::unordered_map<ChunkType, std::string> ChunkType2String;

	public:
		static bool IsChunk(
			const uint8_t* data, size_t length, ChunkType& type, uint16_t& lengthField, uint8_t& padding);
		// IsElement gives Chunk the same static name that element walks such as parseElements look
		// up on their element type.
		static constexpr auto IsElement = &Chunk::IsChunk;
		static const std::string& ChunkTypeToString(ChunkType type);

	protected:
		Chunk(uint8_t* bytes, size_t capacity);

	public:
		~Chunk() override;

	public:
		Chunk* Clone(uint8_t* bytes, size_t capacity) const override = 0;
		void Serialize(uint8_t* bytes, size_t capacity) override;
		void DumpCommon(int indentation) const override;
		size_t GetHeaderLength() const override { return TLVHeaderLength; }
		// The type is the first byte of the buffer and the flags the second, both read straight
		// from the bytes.
		virtual ChunkType GetType() const { return static_cast<ChunkType>(Read8(0)); }
		virtual bool HasUnknownType() const { return false; }
		// The two high bits of the type: what a receiver that does not know the
		// type does with the chunk (RFC 9260 section 3.2).
		virtual uint8_t GetActionForUnknownChunkType() const { return Read8(0) >> 6; }
		virtual uint8_t GetFlags() const { return Read8(1); }
		// Pure: each concrete class declares whether it carries parameters and whether it carries
		// error causes.
		virtual bool CanHaveParameters() const = 0;
		virtual bool HasParameters() const { return !this->parameters.empty(); }
		virtual size_t GetParametersCount() const { return this->parameters.size(); }
		virtual ParametersIterator ParametersBegin() const { return this->parameters.begin(); }
		virtual ParametersIterator ParametersEnd() const { return this->parameters.end(); }
		virtual Parameter* GetParameterAt(size_t index) const;
		// Appends a copy of a parameter that lives elsewhere.
		virtual void AddParameter(const Parameter* parameter);
		virtual bool CanHaveErrorCauses() const = 0;
		virtual bool HasErrorCauses() const { return !this->errorCauses.empty(); }
		virtual size_t GetErrorCausesCount() const { return this->errorCauses.size(); }
		virtual ErrorCausesIterator ErrorCausesBegin() const { return this->errorCauses.begin(); }
		virtual ErrorCausesIterator ErrorCausesEnd() const { return this->errorCauses.end(); }
		virtual ErrorCause* GetErrorCauseAt(size_t index) const;
		virtual void AddErrorCause(const ErrorCause* errorCause);
		// True from the start of an in-place element until its consolidation listener runs or
		// throws.
		virtual bool NeedsConsolidation() const { return this->needsConsolidation; }
		virtual void DumpParameters(int indentation) const;
		virtual void DumpErrorCauses(int indentation) const;
		// Moves the chunk and its elements to `position` without copying.
		virtual void SoftSerialize(const uint8_t* position);
		virtual Chunk* SoftClone(const uint8_t* position) const = 0;
		virtual void SoftCloneInto(Chunk* copy) const;
		virtual void InitializeHeader(ChunkType type, uint8_t flags, uint16_t lengthField);
		// Flags 0.
		void InitializeHeader(ChunkType type, uint16_t lengthField)
		{
			InitializeHeader(type, 0u, lengthField);
		}
		// Bit 0 is the least significant bit of the flags byte and bit 7 the most significant.
		virtual bool GetBit0() const { return GetBit(0u); }
		virtual void SetBit0(bool value) { SetBit(0u, value); }
		virtual bool GetBit1() const { return GetBit(1u); }
		virtual void SetBit1(bool value) { SetBit(1u, value); }
		virtual bool GetBit2() const { return GetBit(2u); }
		virtual void SetBit2(bool value) { SetBit(2u, value); }
		virtual bool GetBit3() const { return GetBit(3u); }
		virtual void SetBit3(bool value) { SetBit(3u, value); }
		virtual bool GetBit4() const { return GetBit(4u); }
		virtual void SetBit4(bool value) { SetBit(4u, value); }
		virtual bool GetBit5() const { return GetBit(5u); }
		virtual void SetBit5(bool value) { SetBit(5u, value); }
		virtual bool GetBit6() const { return GetBit(6u); }
		virtual void SetBit6(bool value) { SetBit(6u, value); }
		virtual bool GetBit7() const { return GetBit(7u); }
		virtual void SetBit7(bool value) { SetBit(7u, value); }
		virtual bool ParseParameters();
		virtual bool ParseErrorCauses();
		virtual uint8_t* GetHeaderPointer() const { return GetBuffer(); }
		virtual void SetType(ChunkType type) { Write8(0, static_cast<uint8_t>(type)); }
		virtual void SetFlags(uint8_t flags) { Write8(1, flags); }
		virtual uint8_t* GetFlagsPointer() const { return GetBuffer() + 1; }
		// Starts building a parameter in place in the chunk's free space: it joins
		// the chunk when the parameter is consolidated.
		virtual void HandleInPlaceParameter(Parameter* parameter);
		virtual void HandleInPlaceErrorCause(ErrorCause* errorCause);
		virtual void AssertCanHaveParameters() const;
		virtual void AssertCanHaveErrorCauses() const;
		virtual void AssertDoesNotNeedConsolidation() const;

		// The first parameter of exactly class T, or null.
		template <typename T>
		const T* GetFirstParameter() const
		{
			// dynamic_cast also accepts a parameter whose class derives from T; the list is walked
			// in order, so the earliest match wins.
			for (const auto* parameter : this->parameters)
			{
				if (const auto* found = dynamic_cast<const T*>(parameter))
				{
					return found;
				}
			}

			return nullptr;
		}

		// What ConcreteTLV parses after the fixed part: the lists the class holds.
		bool ParseContent();

	private:
		bool GetBit(uint8_t bit) const { return (GetFlags() >> bit) & 1u; }
		void SetBit(uint8_t bit, bool value)
		{
			// Setting bit 2 on flags 0x01 gives 0x05; clearing bit 0 of 0x05 gives 0x04.
			const auto mask = static_cast<uint8_t>(1u << bit);

			SetFlags(value ? GetFlags() | mask : GetFlags() & static_cast<uint8_t>(~mask));
		}
		template <typename T>
		void HandleInPlace(T* element, std::vector<T*>& list);

	private:
		// Owned element objects, in the order their bytes appear in the chunk.
		std::vector<Parameter*> parameters;
		std::vector<ErrorCause*> errorCauses;
		// Set while an in-place element is pending; see HandleInPlace.
		bool needsConsolidation { false };
	};
} // namespace RTC::SCTP
