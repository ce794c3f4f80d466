// Reads arbitrary bytes as the SCTP stream parameters of a request; whatever
// passes validation must read back from its own dump unchanged.

#include <cstdint>
#include <cstdlib>
#include <optional>

#include <flatbuffers/flatbuffers.h>

#include "FBS/sctpParameters_generated.h"

#include "rtc/rtp/SctpStreamParameters.hpp"
#include "worker/QuorvelTypeError.hpp"
#include "worker/Settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// Rejected inputs are the common case; formatting their log line is noise.
	Settings::configuration.logLevel = LogLevel::NONE;

	flatbuffers::Verifier verifier(data, size);

	if (!verifier.VerifyBuffer<FBS::SctpParameters::SctpStreamParameters>(nullptr))
	{
		return 0;
	}

	std::optional<RTC::SctpStreamParameters> parsed;

	try
	{
		parsed.emplace(flatbuffers::GetRoot<FBS::SctpParameters::SctpStreamParameters>(data));
	}
	catch (const QuorvelTypeError&)
	{
		return 0;
	}

	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(parsed->FillBuffer(builder));

	const RTC::SctpStreamParameters readBack(
		flatbuffers::GetRoot<FBS::SctpParameters::SctpStreamParameters>(builder.GetBufferPointer()));

	if (!(readBack == *parsed))
	{
		std::abort();
	}

	return 0;
}
