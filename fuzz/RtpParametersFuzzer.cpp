// Reads arbitrary bytes as the RTP parameters of a request. Whatever passes
// validation must answer its look-ups and read back from its own dump as the
// same parameters, less what a dump leaves out.

#include <cstdint>
#include <cstdlib>
#include <optional>

#include <flatbuffers/flatbuffers.h>

#include "FBS/rtpParameters_generated.h"

#include "rtc/rtp/RtpParameters.hpp"
#include "worker/QuorvelTypeError.hpp"
#include "worker/Settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// Rejected inputs are the common case; formatting their log line is noise.
	Settings::configuration.logLevel = LogLevel::NONE;

	// The channel verifies nothing; verifying here keeps the search on the
	// parameter rules instead of on FlatBuffers' own offsets.
	flatbuffers::Verifier verifier(data, size);

	if (!verifier.VerifyBuffer<FBS::RtpParameters::RtpParameters>(nullptr))
	{
		return 0;
	}

	std::optional<RTC::RtpParameters> parsed;

	try
	{
		parsed.emplace(flatbuffers::GetRoot<FBS::RtpParameters::RtpParameters>(data));
	}
	catch (const QuorvelTypeError&)
	{
		return 0;
	}

	RTC::RtpParameters::GetType(*parsed);

	for (const auto& encoding : parsed->encodings)
	{
		parsed->GetCodecForEncoding(encoding);
		parsed->GetRtxCodecForEncoding(encoding);
	}

	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(parsed->FillBuffer(builder));

	// Throws (and so crashes the run) if a dump fails its own validation.
	const RTC::RtpParameters readBack(
		flatbuffers::GetRoot<FBS::RtpParameters::RtpParameters>(builder.GetBufferPointer()));

	auto expected = *parsed;

	for (auto& encoding : expected.encodings)
	{
		encoding.maxBitrate = 0u;
	}

	for (auto& codec : expected.codecs)
	{
		if (codec.channels <= 1u)
		{
			codec.channels = 1u;
		}
	}

	if (!(readBack == expected))
	{
		std::abort();
	}

	return 0;
}
