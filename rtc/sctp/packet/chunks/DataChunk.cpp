// Reads a DATA chunk into a UserData and dumps its fields.
#define QV_CLASS "RTC::SCTP::DataChunk"

#include "rtc/sctp/packet/chunks/DataChunk.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	// Copies the payload into its own vector. DATA has no message id or fragment sequence number,
	// so both are 0, and the U flag becomes isUnordered. An empty payload gives a null pointer and
	// length 0, which builds an empty vector.
	UserData DataChunk::GetUserData() const
	{
		const uint8_t* payload = GetUserDataPayload();

		return { GetStreamId(),
						 GetStreamSequenceNumber(),
						 0u,
						 0u,
						 GetPayloadProtocolId(),
						 std::vector<uint8_t>(payload, payload + GetUserDataPayloadLength()),
						 GetB(),
						 GetE(),
						 GetU() };
	}

	void DataChunk::DumpOwn(int indentation) const
	{
		LogDump(indentation, "  flag I: %hhu", static_cast<uint8_t>(GetI()));
		LogDump(indentation, "  flag U: %hhu", static_cast<uint8_t>(GetU()));
		LogDump(indentation, "  flag B: %hhu", static_cast<uint8_t>(GetB()));
		LogDump(indentation, "  flag E: %hhu", static_cast<uint8_t>(GetE()));
		LogDump(indentation, "  tsn: %u", GetTsn());
		LogDump(indentation, "  stream id: %hu", GetStreamId());
		LogDump(indentation, "  stream sequence number: %hu", GetStreamSequenceNumber());
		LogDump(indentation, "  payload protocol id (PPID): %u", GetPayloadProtocolId());
		LogDump(
			indentation, "  user data length: %hu (has user data: %s)", GetUserDataPayloadLength(),
			HasUserDataPayload() ? "yes" : "no");
	}
} // namespace RTC::SCTP
