/*
 * Checks that "type/subtype" MIME strings parse, in any letter case, into a type, a subtype and a
 * normalised text. Unknown or malformed input throws a type error whose message is checked, and
 * the object keeps its previous value. The subtype lookup tables are checked to hold exactly the
 * listed names, with each display name parsing back to its subtype. Editing the type or subtype
 * and then calling UpdateMimeType rebuilds the text.
 */
#include "rtc/rtp/RtpCodecMimeType.hpp"

#include <string>

#include <gtest/gtest.h>

#include "tests/rtc/rtp/ParametersTables.hpp"

using ParametersTables::TypeErrorOf;
using Subtype = RTC::RtpCodecMimeType::Subtype;
using Type = RTC::RtpCodecMimeType::Type;

TEST(RtpCodecMimeType, ParsesAnyCaseIntoTheNormalisedText)
{
	const struct
	{
		std::string input;
		Type type;
		Subtype subtype;
		// The stored text uses each subtype's display spelling, such as VP8 or iLBC, whatever the
		// case of the input.
		std::string text;
	} cases[] = {
		{ "VIDEO/Vp8", Type::VIDEO, Subtype::VP8, "video/VP8" },
		{ "audio/ILBC", Type::AUDIO, Subtype::ILBC, "audio/iLBC" },
		{ "audio/opus", Type::AUDIO, Subtype::OPUS, "audio/opus" },
		{ "Audio/Telephone-Event", Type::AUDIO, Subtype::TELEPHONE_EVENT, "audio/telephone-event" },
		{ "video/RTX", Type::VIDEO, Subtype::RTX, "video/rtx" },
		{ "video/X-ULPFECUC", Type::VIDEO, Subtype::X_ULPFECUC, "video/x-ulpfecuc" },
		// The subtype is not tied to the type.
		{ "audio/vp8", Type::AUDIO, Subtype::VP8, "audio/VP8" },
		{ "video/opus", Type::VIDEO, Subtype::OPUS, "video/opus" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.input);

		RTC::RtpCodecMimeType mimeType;

		mimeType.SetMimeType(c.input);

		EXPECT_EQ(mimeType.type, c.type);
		EXPECT_EQ(mimeType.subtype, c.subtype);
		EXPECT_EQ(mimeType.text, c.text);
	}
}

TEST(RtpCodecMimeType, RefusesWhatItDoesNotKnow)
{
	const struct
	{
		std::string input;
		// Messages quote the refused part after lowering, so "Video/H265" reports 'h265'.
		std::string error;
	} cases[] = {
		{ "", "wrong codec MIME" },
		{ "videovp8", "wrong codec MIME" },
		{ "/vp8", "wrong codec MIME" },
		{ "video/", "wrong codec MIME" },
		{ "/", "wrong codec MIME" },
		{ "video/vp8/x", "unknown codec MIME subtype 'vp8/x'" },
		{ "Video/H265", "unknown codec MIME subtype 'h265'" },
		{ "text/plain", "unknown codec MIME type 'text'" },
		// The type is looked at first.
		{ "TEXT/H265", "unknown codec MIME type 'text'" },
		// Blanks are part of the names.
		{ " video/vp8", "unknown codec MIME type ' video'" },
		{ "video/vp8 ", "unknown codec MIME subtype 'vp8 '" },
		// Only ASCII letters are lowered, whatever the locale.
		{ "VIDÉO/vp8", "unknown codec MIME type 'vidÉo'" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.input);

		RTC::RtpCodecMimeType mimeType;

		// TypeErrorOf runs the call and returns the message of the type error it throws; every
		// case here expects one.
		EXPECT_EQ(TypeErrorOf([&]() { mimeType.SetMimeType(c.input); }), c.error);
	}
}

TEST(RtpCodecMimeType, FailedParseKeepsThePreviousValue)
{
	RTC::RtpCodecMimeType mimeType;

	mimeType.SetMimeType("audio/opus");

	// A copy taken before the failing call and compared whole afterwards.
	const auto before = mimeType;

	EXPECT_NE(TypeErrorOf([&]() { mimeType.SetMimeType("video/h265"); }), "");
	EXPECT_EQ(mimeType, before);
}

TEST(RtpCodecMimeType, EverySubtypeParsesAndDisplays)
{
	const struct
	{
		std::string name;
		Subtype subtype;
		std::string display;
		bool media;
	} cases[] = {
		{ "opus", Subtype::OPUS, "opus", true },
		{ "multiopus", Subtype::MULTIOPUS, "multiopus", true },
		{ "pcma", Subtype::PCMA, "PCMA", true },
		{ "pcmu", Subtype::PCMU, "PCMU", true },
		{ "isac", Subtype::ISAC, "ISAC", true },
		{ "g722", Subtype::G722, "G722", true },
		{ "ilbc", Subtype::ILBC, "iLBC", true },
		{ "silk", Subtype::SILK, "SILK", true },
		{ "vp8", Subtype::VP8, "VP8", true },
		{ "vp9", Subtype::VP9, "VP9", true },
		{ "h264", Subtype::H264, "H264", true },
		{ "av1", Subtype::AV1, "AV1", true },
		{ "cn", Subtype::CN, "CN", false },
		{ "telephone-event", Subtype::TELEPHONE_EVENT, "telephone-event", false },
		{ "rtx", Subtype::RTX, "rtx", false },
		{ "ulpfec", Subtype::ULPFEC, "ulpfec", false },
		{ "x-ulpfecuc", Subtype::X_ULPFECUC, "x-ulpfecuc", false },
		{ "flexfec", Subtype::FLEXFEC, "flexfec", false },
		{ "red", Subtype::RED, "red", false },
	};

	// Both lookup tables hold as many entries as there are cases, so the list covers every
	// subtype.
	EXPECT_EQ(RTC::RtpCodecMimeType::String2Subtype.size(), std::size(cases));
	EXPECT_EQ(RTC::RtpCodecMimeType::Subtype2String.size(), std::size(cases));

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		RTC::RtpCodecMimeType mimeType;

		// The display name parses back to the same subtype.
		mimeType.SetMimeType("video/" + c.display);

		EXPECT_EQ(mimeType.subtype, c.subtype);
		EXPECT_EQ(mimeType.text, "video/" + c.display);
		// The lookup table is keyed by the lowered name.
		EXPECT_EQ(RTC::RtpCodecMimeType::String2Subtype.at(c.name), c.subtype);
		// Only the codecs proper count as media; CN, telephone-event, rtx, the FEC subtypes and
		// red do not.
		EXPECT_EQ(mimeType.IsMediaCodec(), c.media);
	}
}

TEST(RtpCodecMimeType, UpdateRebuildsTheText)
{
	RTC::RtpCodecMimeType mimeType;

	mimeType.SetMimeType("video/vp8");

	// A copy is edited so that the original's text can be checked unchanged.
	auto rtx = mimeType;

	rtx.subtype = Subtype::RTX;
	// Rebuilds the text from the edited type and subtype fields.
	rtx.UpdateMimeType();

	EXPECT_EQ(rtx.text, "video/rtx");
	EXPECT_EQ(mimeType.text, "video/VP8");

	rtx.type = Type::AUDIO;
	rtx.UpdateMimeType();

	EXPECT_EQ(rtx.text, "audio/rtx");
}
