// Reads an I-DATA chunk into a UserData, guards the word at offset 16, and dumps the fields. That
// word holds the PPID when the B flag is set and the fragment sequence number otherwise. The B
// flag must therefore be set as intended before either value is written.
#define QV_CLASS "RTC::SCTP::IDataChunk"

#include "rtc/sctp/packet/chunks/IDataChunk.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	UserData IDataChunk::GetUserData() const
	{
		const uint8_t* payload = GetUserDataPayload();

		// I-DATA has no stream sequence number, so it is 0; message id and fragment sequence
		// number are read from the chunk. The payload is copied.
		return { GetStreamId(),
						 0u,
						 GetMessageId(),
						 GetFragmentSequenceNumber(),
						 GetPayloadProtocolId(),
						 std::vector<uint8_t>(payload, payload + GetUserDataPayloadLength()),
						 GetB(),
						 GetE(),
						 GetU() };
	}

	void IDataChunk::SetPayloadProtocolId(uint32_t ppid)
	{
		// A PPID is only stored in the beginning fragment, marked by B; setting it otherwise
		// throws.
		if (!GetB())
		{
			ThrowError("cannot set payload protocol id (PPID) if bit B is not set");
		}

		Write32(16, ppid);
	}

	void IDataChunk::SetFragmentSequenceNumber(uint32_t fsn)
	{
		// A fragment sequence number is only stored when B is clear, because with B set the same
		// bytes hold the PPID.
		if (GetB())
		{
			ThrowError("cannot set fragment sequence number (FSN) if bit B is set");
		}

		Write32(16, fsn);
	}

	void IDataChunk::DumpOwn(int indentation) const
	{
		LogDump(indentation, "  flag I: %hhu", static_cast<uint8_t>(GetI()));
		LogDump(indentation, "  flag U: %hhu", static_cast<uint8_t>(GetU()));
		LogDump(indentation, "  flag B: %hhu", static_cast<uint8_t>(GetB()));
		LogDump(indentation, "  flag E: %hhu", static_cast<uint8_t>(GetE()));
		LogDump(indentation, "  tsn: %u", GetTsn());
		LogDump(indentation, "  stream id: %hu", GetStreamId());
		LogDump(indentation, "  message id: %u", GetMessageId());

		// The same bytes are dumped under whichever name the B flag selects.
		if (GetB())
		{
			LogDump(indentation, "  payload protocol id (PPID): %u", GetPayloadProtocolId());
		}
		else
		{
			LogDump(indentation, "  fragment sequence number (FSN): %u", GetFragmentSequenceNumber());
		}

		LogDump(
			indentation, "  user data length: %hu (has user data: %s)", GetUserDataPayloadLength(),
			HasUserDataPayload() ? "yes" : "no");
	}
} // namespace RTC::SCTP
