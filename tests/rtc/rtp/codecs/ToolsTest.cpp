/*
 * Checks that Tools::GetEncodingContext picks the encoding-context class from the full MIME type,
 * returns null for types outside its table, and copies the layer counts and K-SVC flag from Params
 * into each context it makes.
 */
#include "rtc/rtp/codecs/Tools.hpp"

#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "rtc/rtp/codecs/AV1.hpp"
#include "rtc/rtp/codecs/H264.hpp"
#include "rtc/rtp/codecs/Opus.hpp"
#include "rtc/rtp/codecs/VP8.hpp"
#include "rtc/rtp/codecs/VP9.hpp"

using namespace RTC::RTP::Codecs;

TEST(RtpCodecsTools, EncodingContextByMimeType)
{
	struct Case
	{
		const char* mimeType;
		const std::type_info* context;
	};

	// Lowercase vp9 matches just as uppercase VP8 does, and multiopus shares the Opus context.
	const Case cases[] = {
		{ "video/VP8", &typeid(VP8::EncodingContext) },
		{ "video/vp9", &typeid(VP9::EncodingContext) },
		{ "video/H264", &typeid(H264::EncodingContext) },
		{ "video/AV1", &typeid(AV1::EncodingContext) },
		{ "audio/opus", &typeid(Opus::EncodingContext) },
		{ "audio/multiopus", &typeid(Opus::EncodingContext) },
		// The descriptor belongs to the codec within its media type only.
		{ "video/opus", nullptr },
		{ "audio/VP8", nullptr },
		{ "audio/PCMA", nullptr },
		{ "video/rtx", nullptr },
		{ "video/red", nullptr },
	};

	EncodingContext::Params params;

	params.spatialLayers = 3;
	params.temporalLayers = 2;
	params.ksvc = true;

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.mimeType);
		RTC::RtpCodecMimeType mimeType;

		mimeType.SetMimeType(c.mimeType);

		const auto context = Tools::GetEncodingContext(mimeType, params);

		// Being an ASSERT, a wrong null result here ends the whole test, not just this case.
		ASSERT_EQ(context != nullptr, c.context != nullptr);

		if (!context)
		{
			continue;
		}

		const auto& created = *context;

		// typeid on the dereferenced context names its dynamic class, so a VP9 entry matches only
		// a VP9::EncodingContext.
		EXPECT_EQ(typeid(created), *c.context);
		EXPECT_EQ(context->GetSpatialLayers(), 3u);
		EXPECT_EQ(context->GetTemporalLayers(), 2u);
		EXPECT_TRUE(context->IsKSvc());
		// Whatever the Params, a new context has no target spatial layer and no current temporal
		// layer, and does not ignore DTX.
		EXPECT_EQ(context->GetTargetSpatialLayer(), -1);
		EXPECT_EQ(context->GetCurrentTemporalLayer(), -1);
		EXPECT_FALSE(context->GetIgnoreDtx());
	}
}
