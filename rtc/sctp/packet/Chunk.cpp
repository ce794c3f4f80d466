// Implements the shared parts of an SCTP chunk: recognizing a chunk header, walking the parameters
// or error causes that follow a chunk's fixed part, and keeping those element objects pointed at
// the right bytes as the chunk is serialized, moved or cloned. Parsing goes through ParseContent,
// which runs the parameter walk and then the error-cause walk for whichever lists the concrete
// class allows. Elements join either as copies over appended bytes (AddParameter, AddErrorCause)
// or by being built in place and joined on consolidation (HandleInPlace). While one in-place
// element is pending, the needsConsolidation flag blocks every other addition. The chunk deletes
// every element in its two lists.
#define QV_CLASS "RTC::SCTP::Chunk"

#include "rtc/sctp/packet/Chunk.hpp"

#include "rtc/sctp/packet/SctpLog.hpp"
#include "rtc/sctp/packet/errorCauses/CookieReceivedWhileShuttingDownErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/InvalidMandatoryParameterErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/InvalidStreamIdentifierErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/MissingMandatoryParameterErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/NoUserDataErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/OutOfResourceErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/ProtocolViolationErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/RestartOfAnAssociationWithNewAddressesErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/StaleCookieErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/UnknownErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/UnrecognizedParametersErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/UnresolvableAddressErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/UserInitiatedAbortErrorCause.hpp"
#include "rtc/sctp/packet/parameters/AddIncomingStreamsRequestParameter.hpp"
#include "rtc/sctp/packet/parameters/AddOutgoingStreamsRequestParameter.hpp"
#include "rtc/sctp/packet/parameters/CookiePreservativeParameter.hpp"
#include "rtc/sctp/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "rtc/sctp/packet/parameters/HeartbeatInfoParameter.hpp"
#include "rtc/sctp/packet/parameters/IPv4AddressParameter.hpp"
#include "rtc/sctp/packet/parameters/IPv6AddressParameter.hpp"
#include "rtc/sctp/packet/parameters/IncomingSsnResetRequestParameter.hpp"
#include "rtc/sctp/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "rtc/sctp/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "rtc/sctp/packet/parameters/SsnTsnResetRequestParameter.hpp"
#include "rtc/sctp/packet/parameters/StateCookieParameter.hpp"
#include "rtc/sctp/packet/parameters/SupportedAddressTypesParameter.hpp"
#include "rtc/sctp/packet/parameters/SupportedExtensionsParameter.hpp"
#include "rtc/sctp/packet/parameters/UnknownParameter.hpp"
#include "rtc/sctp/packet/parameters/UnrecognizedParameterParameter.hpp"
#include "rtc/sctp/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/RoundUpTo4.hpp"

namespace RTC::SCTP
{
	namespace
	{
		using ParameterType = Parameter::ParameterType;
		using ErrorCauseCode = ErrorCause::ErrorCauseCode;

		// Maps a parameter type to its class's strict parser; any type value not listed is parsed
		// as UnknownParameter. parseElements takes a null return as failure and stops the walk.
		Parameter* parseParameter(
			ParameterType type, const uint8_t* data, size_t length, uint16_t lengthField, uint8_t padding)
		{
			switch (type)
			{
				case ParameterType::HEARTBEAT_INFO:
					return HeartbeatInfoParameter::ParseStrict(data, length, lengthField, padding);
				case ParameterType::IPV4_ADDRESS:
					return IPv4AddressParameter::ParseStrict(data, length, lengthField, padding);
				case ParameterType::IPV6_ADDRESS:
					return IPv6AddressParameter::ParseStrict(data, length, lengthField, padding);
				case ParameterType::STATE_COOKIE:
					return StateCookieParameter::ParseStrict(data, length, lengthField, padding);
				case ParameterType::UNRECOGNIZED_PARAMETER:
					return UnrecognizedParameterParameter::ParseStrict(data, length, lengthField, padding);
				case ParameterType::COOKIE_PRESERVATIVE:
					return CookiePreservativeParameter::ParseStrict(data, length, lengthField, padding);
				case ParameterType::SUPPORTED_ADDRESS_TYPES:
					return SupportedAddressTypesParameter::ParseStrict(data, length, lengthField, padding);
				case ParameterType::OUTGOING_SSN_RESET_REQUEST:
					return OutgoingSsnResetRequestParameter::ParseStrict(data, length, lengthField, padding);
				case ParameterType::INCOMING_SSN_RESET_REQUEST:
					return IncomingSsnResetRequestParameter::ParseStrict(data, length, lengthField, padding);
				case ParameterType::SSN_TSN_RESET_REQUEST:
					return SsnTsnResetRequestParameter::ParseStrict(data, length, lengthField, padding);
				case ParameterType::RECONFIGURATION_RESPONSE:
					return ReconfigurationResponseParameter::ParseStrict(data, length, lengthField, padding);
				case ParameterType::ADD_OUTGOING_STREAMS_REQUEST:
					return AddOutgoingStreamsRequestParameter::ParseStrict(
						data, length, lengthField, padding);
				case ParameterType::ADD_INCOMING_STREAMS_REQUEST:
					return AddIncomingStreamsRequestParameter::ParseStrict(
						data, length, lengthField, padding);
				case ParameterType::ZERO_CHECKSUM_ACCEPTABLE:
					return ZeroChecksumAcceptableParameter::ParseStrict(data, length, lengthField, padding);
				case ParameterType::SUPPORTED_EXTENSIONS:
					return SupportedExtensionsParameter::ParseStrict(data, length, lengthField, padding);
				case ParameterType::FORWARD_TSN_SUPPORTED:
					return ForwardTsnSupportedParameter::ParseStrict(data, length, lengthField, padding);
			}

			return UnknownParameter::ParseStrict(data, length, lengthField, padding);
		}

		// Same mapping for error cause codes, with UnknownErrorCause for any code not listed.
		ErrorCause* parseErrorCause(
			ErrorCauseCode code, const uint8_t* data, size_t length, uint16_t lengthField,
			uint8_t padding)
		{
			switch (code)
			{
				case ErrorCauseCode::INVALID_STREAM_IDENTIFIER:
					return InvalidStreamIdentifierErrorCause::ParseStrict(data, length, lengthField, padding);
				case ErrorCauseCode::MISSING_MANDATORY_PARAMETER:
					return MissingMandatoryParameterErrorCause::ParseStrict(
						data, length, lengthField, padding);
				case ErrorCauseCode::STALE_COOKIE:
					return StaleCookieErrorCause::ParseStrict(data, length, lengthField, padding);
				case ErrorCauseCode::OUT_OF_RESOURCE:
					return OutOfResourceErrorCause::ParseStrict(data, length, lengthField, padding);
				case ErrorCauseCode::UNRESOLVABLE_ADDRESS:
					return UnresolvableAddressErrorCause::ParseStrict(data, length, lengthField, padding);
				case ErrorCauseCode::UNRECOGNIZED_CHUNK_TYPE:
					return UnrecognizedChunkTypeErrorCause::ParseStrict(data, length, lengthField, padding);
				case ErrorCauseCode::INVALID_MANDATORY_PARAMETER:
					return InvalidMandatoryParameterErrorCause::ParseStrict(
						data, length, lengthField, padding);
				case ErrorCauseCode::UNRECOGNIZED_PARAMETERS:
					return UnrecognizedParametersErrorCause::ParseStrict(data, length, lengthField, padding);
				case ErrorCauseCode::NO_USER_DATA:
					return NoUserDataErrorCause::ParseStrict(data, length, lengthField, padding);
				case ErrorCauseCode::COOKIE_RECEIVED_WHILE_SHUTTING_DOWN:
					return CookieReceivedWhileShuttingDownErrorCause::ParseStrict(
						data, length, lengthField, padding);
				case ErrorCauseCode::RESTART_OF_AN_ASSOCIATION_WITH_NEW_ADDRESSES:
					return RestartOfAnAssociationWithNewAddressesErrorCause::ParseStrict(
						data, length, lengthField, padding);
				case ErrorCauseCode::USER_INITIATED_ABORT:
					return UserInitiatedAbortErrorCause::ParseStrict(data, length, lengthField, padding);
				case ErrorCauseCode::PROTOCOL_VIOLATION:
					return ProtocolViolationErrorCause::ParseStrict(data, length, lengthField, padding);
			}

			return UnknownErrorCause::ParseStrict(data, length, lengthField, padding);
		}

		// Parses the elements from the chunk's current length to its padded end.
		template <typename T, typename ParseOne>
		bool parseElements(
			const uint8_t* chunk, size_t start, uint16_t chunkLengthField, std::vector<T*>& list,
			const char* method, const char* what, ParseOne parseOne)
		{
			// The walk ends at the padded chunk length, so the last element's padding lies inside
			// it: a length field of 23 gives an end of 24.
			const size_t end = Utils::RoundUpTo4(chunkLengthField);
			size_t position = start;

			while (position < end)
			{
				typename T::ElementType type;
				uint16_t lengthField;
				uint8_t padding;

				// IsElement checks the header in the bytes left before the end and yields the
				// element's type, length field and padding.
				if (!T::IsElement(chunk + position, end - position, type, lengthField, padding))
				{
					SctpLogWarn("Chunk", method, "not an SCTP %s", what);

					return false;
				}

				// The parser gets the element's bytes with padding, for example 10 + 2 = 12 bytes
				// for a length field of 10.
				T* element =
					parseOne(type, chunk + position, size_t { lengthField } + padding, lengthField, padding);

				// On failure the elements already pushed stay in the list; the chunk's destructor
				// deletes them.
				if (!element)
				{
					return false;
				}

				list.push_back(element);
				// Advancing by the parsed element's own length keeps the walk on element
				// boundaries.
				position += element->GetLength();
			}

			// Catches a walk that stepped past the padded end instead of landing on it.
			if (position != end)
			{
				SctpLogWarn(
					"Chunk", method,
					"computed length (%zu bytes) doesn't match the expected length (%zu bytes)", position,
					end);

				return false;
			}

			return true;
		}
	} // namespace

	// Names for the types ChunkType lists; ChunkTypeToString falls back to UNKNOWN for any other
	// byte.
	const std::unordered_map<Chunk::ChunkType, std::string> Chunk::ChunkType2String = {
		{ ChunkType::DATA, "DATA" },
		{ ChunkType::INIT, "INIT" },
		{ ChunkType::INIT_ACK, "INIT_ACK" },
		{ ChunkType::SACK, "SACK" },
		{ ChunkType::HEARTBEAT_REQUEST, "HEARTBEAT_REQUEST" },
		{ ChunkType::HEARTBEAT_ACK, "HEARTBEAT_ACK" },
		{ ChunkType::ABORT, "ABORT" },
		{ ChunkType::SHUTDOWN, "SHUTDOWN" },
		{ ChunkType::SHUTDOWN_ACK, "SHUTDOWN_ACK" },
		{ ChunkType::OPERATION_ERROR, "OPERATION_ERROR" },
		{ ChunkType::COOKIE_ECHO, "COOKIE_ECHO" },
		{ ChunkType::COOKIE_ACK, "COOKIE_ACK" },
		{ ChunkType::ECNE, "ECNE" },
		{ ChunkType::CWR, "CWR" },
		{ ChunkType::SHUTDOWN_COMPLETE, "SHUTDOWN_COMPLETE" },
		{ ChunkType::I_DATA, "I_DATA" },
		{ ChunkType::RE_CONFIG, "RE_CONFIG" },
		{ ChunkType::FORWARD_TSN, "FORWARD_TSN" },
		{ ChunkType::I_FORWARD_TSN, "I_FORWARD_TSN" },
	};

	// The TLV check validates length and padding. The type is read from the first byte only once
	// that check passes, and any byte value, known or not, is accepted as a type.
	bool Chunk::IsChunk(
		const uint8_t* data, size_t length, ChunkType& type, uint16_t& lengthField, uint8_t& padding)
	{
		if (!TLV::IsTLV(data, length, lengthField, padding))
		{
			return false;
		}

		type = static_cast<ChunkType>(data[0]);

		return true;
	}

	// A reference is returned, so the fallback is a function-level static that outlives every
	// call.
	const std::string& Chunk::ChunkTypeToString(ChunkType type)
	{
		static const std::string Unknown { "UNKNOWN" };

		const auto it = Chunk::ChunkType2String.find(type);

		return it != Chunk::ChunkType2String.end() ? it->second : Unknown;
	}

	Chunk::Chunk(uint8_t* bytes, size_t capacity) : TLV(bytes, capacity) {}

	// Every element in the two lists, including one joined by in-place consolidation, is deleted
	// here, so the chunk owns them.
	Chunk::~Chunk()
	{
		for (const auto* parameter : this->parameters)
		{
			delete parameter;
		}

		for (const auto* errorCause : this->errorCauses)
		{
			delete errorCause;
		}
	}

	// The old buffer address is read before the base Serialize because each element's offset is
	// measured from it. Every element is then repointed at the same offset within bytes: a
	// parameter 20 bytes past the old buffer ends up at bytes + 20.
	void Chunk::Serialize(uint8_t* bytes, size_t capacity)
	{
		const uint8_t* previous = GetBuffer();

		RTC::Serializable::Serialize(bytes, capacity);

		for (auto* parameter : this->parameters)
		{
			parameter->SoftSerialize(bytes + (parameter->GetBuffer() - previous));
		}

		for (auto* errorCause : this->errorCauses)
		{
			errorCause->SoftSerialize(bytes + (errorCause->GetBuffer() - previous));
		}
	}

	void Chunk::DumpCommon(int indentation) const
	{
		const uint8_t flags = GetFlags();
		// Eight flag digits plus the terminator.
		char bits[9];

		// Most significant bit first: flags 0x05 print as 00000101.
		for (int bit = 7; bit >= 0; --bit)
		{
			bits[7 - bit] = ((flags >> bit) & 1u) ? '1' : '0';
		}

		bits[8] = '\0';

		LogDump(
			indentation, "  type: %hhu (%s) (unknown: %s)", static_cast<uint8_t>(GetType()),
			ChunkTypeToString(GetType()).c_str(), HasUnknownType() ? "yes" : "no");
		LogDump(indentation, "  flags: %s", bits);
		TLV::DumpCommon(indentation);
	}

	Parameter* Chunk::GetParameterAt(size_t index) const
	{
		// An out-of-range index gives null rather than throwing.
		return index < this->parameters.size() ? this->parameters[index] : nullptr;
	}

	void Chunk::AddParameter(const Parameter* parameter)
	{
		AssertCanHaveParameters();
		AssertDoesNotNeedConsolidation();

		// The length is read before AddItem grows the chunk, and the clone is taken over the bytes
		// starting at that old length. With a chunk length of 20 and an 8-byte parameter, the
		// stored clone covers offsets 20 to 27. The caller keeps its own object; the chunk stores
		// and later deletes the clone.
		const size_t offset = GetLength();

		AddItem(parameter);
		this->parameters.push_back(parameter->Clone(GetBuffer() + offset, parameter->GetLength()));
	}

	ErrorCause* Chunk::GetErrorCauseAt(size_t index) const
	{
		return index < this->errorCauses.size() ? this->errorCauses[index] : nullptr;
	}

	void Chunk::AddErrorCause(const ErrorCause* errorCause)
	{
		AssertCanHaveErrorCauses();
		AssertDoesNotNeedConsolidation();

		// Same order as AddParameter: old length first, then AddItem, then a clone over the bytes
		// from that offset.
		const size_t offset = GetLength();

		AddItem(errorCause);
		this->errorCauses.push_back(errorCause->Clone(GetBuffer() + offset, errorCause->GetLength()));
	}

	void Chunk::DumpParameters(int indentation) const
	{
		// A chunk class that cannot carry parameters prints nothing here, not even a zero count.
		if (!CanHaveParameters())
		{
			return;
		}

		LogDump(indentation, "  parameters count: %zu", this->parameters.size());

		for (const auto* parameter : this->parameters)
		{
			parameter->Dump(indentation + 1);
		}
	}

	void Chunk::DumpErrorCauses(int indentation) const
	{
		if (!CanHaveErrorCauses())
		{
			return;
		}

		LogDump(indentation, "  error causes count: %zu", this->errorCauses.size());

		for (const auto* errorCause : this->errorCauses)
		{
			errorCause->Dump(indentation + 1);
		}
	}

	// Repoints the chunk and its elements at a new address without copying bytes; the old address
	// is saved first since element offsets are taken from it. The bytes at position must already
	// hold the same content.
	void Chunk::SoftSerialize(const uint8_t* position)
	{
		const uint8_t* previous = GetBuffer();

		SetBuffer(const_cast<uint8_t*>(position));

		for (auto* parameter : this->parameters)
		{
			parameter->SoftSerialize(position + (parameter->GetBuffer() - previous));
		}

		for (auto* errorCause : this->errorCauses)
		{
			errorCause->SoftSerialize(position + (errorCause->GetBuffer() - previous));
		}
	}

	// The copy must already sit over the same bytes. Its elements are soft clones at the same
	// offsets, and its length is set last to match this chunk.
	void Chunk::SoftCloneInto(Chunk* copy) const
	{
		for (const auto* parameter : this->parameters)
		{
			copy->parameters.push_back(
				parameter->SoftClone(copy->GetBuffer() + (parameter->GetBuffer() - GetBuffer())));
		}

		for (const auto* errorCause : this->errorCauses)
		{
			copy->errorCauses.push_back(
				errorCause->SoftClone(copy->GetBuffer() + (errorCause->GetBuffer() - GetBuffer())));
		}

		copy->SetLength(GetLength());
	}

	// Type and flags are written before the TLV header fills in the length field.
	void Chunk::InitializeHeader(ChunkType type, uint8_t flags, uint16_t lengthField)
	{
		SetType(type);
		SetFlags(flags);
		InitializeTLVHeader(lengthField);
	}

	// Parses parameters from the chunk's current length up to the padded chunk length.
	bool Chunk::ParseParameters()
	{
		AssertCanHaveParameters();

		return parseElements(
			GetBuffer(), GetLength(), GetLengthField(), this->parameters, "ParseParameters", "Parameter",
			parseParameter);
	}

	bool Chunk::ParseErrorCauses()
	{
		AssertCanHaveErrorCauses();

		return parseElements(
			GetBuffer(), GetLength(), GetLengthField(), this->errorCauses, "ParseErrorCauses",
			"Error Cause", parseErrorCause);
	}

	// Both in-place entry points check the class first, then share HandleInPlace.
	void Chunk::HandleInPlaceParameter(Parameter* parameter)
	{
		AssertCanHaveParameters();
		HandleInPlace(parameter, this->parameters);
	}

	void Chunk::HandleInPlaceErrorCause(ErrorCause* errorCause)
	{
		AssertCanHaveErrorCauses();
		HandleInPlace(errorCause, this->errorCauses);
	}

	void Chunk::AssertCanHaveParameters() const
	{
		if (!CanHaveParameters())
		{
			ThrowError("this Chunk class cannot have Parameters");
		}
	}

	void Chunk::AssertCanHaveErrorCauses() const
	{
		if (!CanHaveErrorCauses())
		{
			ThrowError("this Chunk class cannot have Error Causes");
		}
	}

	// Called before every addition and before a new in-place element, so at most one element is
	// pending at a time.
	void Chunk::AssertDoesNotNeedConsolidation() const
	{
		if (this->needsConsolidation)
		{
			ThrowError("Chunk needs consolidation of some ongoing Parameter or Error Cause");
		}
	}

	// Parameters are parsed before error causes; a class that allows neither list returns true
	// without reading anything.
	bool Chunk::ParseContent()
	{
		if (CanHaveParameters() && !ParseParameters())
		{
			return false;
		}

		return !CanHaveErrorCauses() || ParseErrorCauses();
	}

	template <typename T>
	void Chunk::HandleInPlace(T* element, std::vector<T*>& list)
	{
		// Only one pending element is allowed. The flag set next blocks AddParameter,
		// AddErrorCause and further in-place starts until the listener runs.
		AssertDoesNotNeedConsolidation();

		this->needsConsolidation = true;

		// The listener captures list by reference; it is a member of this chunk, so it lives as
		// long as the chunk does.
		element->SetConsolidatedListener(
			[this, element, &list]()
			{
				try
				{
					// The element's buffer is trimmed to its final length before AddItem takes it
					// into the chunk.
					element->SetBufferLength(element->GetLength());
					AddItem(element);
					list.push_back(element);
				}
				catch (const QuorvelError&)
				{
					// The flag is cleared before rethrowing so a failed consolidation does not
					// leave the chunk blocked.
					this->needsConsolidation = false;

					throw;
				}

				this->needsConsolidation = false;
			});
	}
} // namespace RTC::SCTP
