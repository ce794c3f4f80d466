#pragma once

#include <cstdint>

namespace RTC::SCTP::Types
{
	// The peer's SCTP implementation, as its state cookie tells.
	enum class SctpImplementation : uint8_t
	{
		UNKNOWN = 0,
		QUORVEL = 1,
		DCSCTP = 2,
		USRSCTP = 3
	};

	// What went wrong, as the association reports it to its user.
	enum class ErrorKind : uint8_t
	{
		NONE = 0,
		TOO_MANY_RETRANSMISSIONS = 1,
		NOT_CONNECTED = 2,
		INVALID_PACKET = 3,
		INVALID_STATE = 4,
		REPORTED_BY_PEER = 5,
		PROTOCOL_VIOLATION = 6,
		NOT_SUPPORTED_BY_PEER = 8
	};

	// The association's state as its owner sees it.
	enum class AssociationState : uint8_t
	{
		NEW = 0,
		CLOSED = 1,
		CONNECTING = 2,
		CONNECTED = 3,
		SHUTTING_DOWN = 4
	};

	enum class SendMessageStatus : uint8_t
	{
		ACCEPTED = 0,
		EMPTY_MESSAGE = 1,
		MESSAGE_TOO_LARGE = 2,
		SHUTTING_DOWN = 4
	};

	enum class ResetStreamsResult : uint8_t
	{
		NOT_CONNECTED = 0,
		ACCEPTED = 1,
		NOT_SUPPORTED_BY_PEER = 2
	};
} // namespace RTC::SCTP::Types
