// Parses arbitrary bytes as an SCTP packet. What parses is dumped, read
// through the accessors of each chunk, parameter and cause, cloned and
// serialized (whose bytes must parse again to the same length), and
// checksummed on a copy. The state cookie also parses the bytes on its own,
// and a fresh association of the stack receives them as a datagram (the
// stateful paths have SctpAssociationFuzzer).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <uv.h>

#include "fuzz/SctpFuzzHelpers.hpp"
#include "rtc/sctp/association/Association.hpp"
#include "rtc/sctp/packet/Packet.hpp"
#include "rtc/sctp/packet/StateCookie.hpp"
#include "rtc/sctp/packet/chunks/AnyDataChunk.hpp"
#include "rtc/sctp/packet/chunks/AnyForwardTsnChunk.hpp"
#include "rtc/sctp/packet/chunks/AnyInitChunk.hpp"
#include "rtc/sctp/packet/chunks/SackChunk.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Settings.hpp"

namespace
{
	using namespace RTC::SCTP;

	// Accessor results end here, so that the reads are not optimised away.
	volatile uint64_t sink;

	void check(bool condition)
	{
		if (!condition)
		{
			std::abort();
		}
	}

	void readChunk(const Chunk& chunk)
	{
		sink = sink + chunk.GetActionForUnknownChunkType() + chunk.GetFlags();

		if (const auto* data = dynamic_cast<const AnyDataChunk*>(&chunk))
		{
			const UserData userData = data->GetUserData();

			check(userData.GetPayload().size() == data->GetUserDataPayloadLength());
			sink = sink + data->GetTsn() + data->GetMessageId() + data->GetFragmentSequenceNumber();
		}
		else if (const auto* init = dynamic_cast<const AnyInitChunk*>(&chunk))
		{
			sink = sink + init->GetInitiateTag() + init->GetInitialTsn();
		}
		else if (const auto* sack = dynamic_cast<const SackChunk*>(&chunk))
		{
			const auto blocks = sack->GetValidatedGapAckBlocks();

			// Ascending, apart, none inverted.
			for (size_t i = 0u; i < blocks.size(); ++i)
			{
				check(blocks[i].start <= blocks[i].end);
				check(i == 0u || uint32_t { blocks[i].start } > uint32_t { blocks[i - 1u].end } + 1u);
			}

			sink = sink + sack->GetDuplicateTsns().size() + sack->ValidateGapAckBlocks();
		}
		else if (const auto* forward = dynamic_cast<const AnyForwardTsnChunk*>(&chunk))
		{
			check(forward->GetSkippedStreams().size() == forward->GetNumberOfSkippedStreams());
		}

		for (auto it = chunk.ParametersBegin(); it != chunk.ParametersEnd(); ++it)
		{
			sink = sink + (*it)->GetActionForUnknownParameterType();
		}

		for (auto it = chunk.ErrorCausesBegin(); it != chunk.ErrorCausesEnd(); ++it)
		{
			sink = sink + (*it)->ToString().size();
		}
	}

	void exercisePacket(const uint8_t* data, size_t size)
	{
		const std::unique_ptr<Packet> packet(Packet::Parse(data, size));

		if (!packet)
		{
			return;
		}

		check(packet->GetLength() == size);
		packet->Dump(0);

		for (auto it = packet->ChunksBegin(); it != packet->ChunksEnd(); ++it)
		{
			readChunk(**it);
		}

		std::vector<uint8_t> cloneBuffer(size);
		const std::unique_ptr<Packet> clone(packet->Clone(cloneBuffer.data(), cloneBuffer.size()));

		check(clone->GetChunksCount() == packet->GetChunksCount());
		clone->WriteCRC32cChecksum();
		check(clone->ValidateCRC32cChecksum());

		std::vector<uint8_t> serialized(size);

		clone->Serialize(serialized.data(), serialized.size());

		const std::unique_ptr<Packet> again(Packet::Parse(serialized.data(), serialized.size()));

		check(again && again->GetChunksCount() == packet->GetChunksCount());
	}
} // namespace

namespace
{
	void receiveInAssociation(const uint8_t* data, size_t size)
	{
		if (!DepLibUV::loop)
		{
			DepLibUV::ClassInit();
		}

		SctpFuzz::QueueListener listener;

		{
			Association association(SctpFuzz::MakeOptions(5000u, 5000u), &listener);

			association.ReceiveSctpData(data, size);
			// A cookie built from the datagram itself may have made it established.
			association.AssertStateIsConsistent();
		}

		// The association's timers close on the loop.
		uv_run(DepLibUV::loop, UV_RUN_NOWAIT);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// Debug lines and warnings are formatted too (no sink: nothing is sent).
	Settings::configuration.logLevel = LogLevel::DEBUG;
	Settings::configuration.logTags.sctp = true;

	exercisePacket(data, size);

	const std::unique_ptr<StateCookie> cookie(StateCookie::Parse(data, size));

	if (cookie)
	{
		cookie->Dump(0);
	}

	sink = sink + static_cast<uint8_t>(StateCookie::DetermineSctpImplementation(data, size));

	receiveInAssociation(data, size);

	return 0;
}
