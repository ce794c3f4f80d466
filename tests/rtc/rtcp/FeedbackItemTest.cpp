/*
 * Runs every kind of RTCP feedback item through the FeedbackItem base class, each made either by
 * parsing a byte string or by building it from fields. For each item, the size, the serialized
 * bytes, the correctness flag and the opening dump line are checked. They are checked again after
 * Serialize() gives the item bytes of its own and the source buffer is overwritten. After that
 * point, any item still reading the received bytes would fail.
 */
#include "rtc/rtcp/FeedbackItem.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/rtcp/FeedbackPsFirItem.hpp"
#include "rtc/rtcp/FeedbackPsLeiItem.hpp"
#include "rtc/rtcp/FeedbackPsRpsiItem.hpp"
#include "rtc/rtcp/FeedbackPsSliItem.hpp"
#include "rtc/rtcp/FeedbackPsTstItem.hpp"
#include "rtc/rtcp/FeedbackPsVbcmItem.hpp"
#include "rtc/rtcp/FeedbackRtpEcnItem.hpp"
#include "rtc/rtcp/FeedbackRtpNackItem.hpp"
#include "rtc/rtcp/FeedbackRtpTlleiItem.hpp"
#include "rtc/rtcp/FeedbackRtpTmmbItem.hpp"
#include "tests/rtc/rtcp/RtcpTestHelpers.hpp"

using RTC::RTCP::FeedbackItem;
using RtcpTest::Bytes;

namespace
{
	using TstrItem = RTC::RTCP::FeedbackPsTstItem<RTC::RTCP::Tstr>;
	using TstnItem = RTC::RTCP::FeedbackPsTstItem<RTC::RTCP::Tstn>;
	using TmmbrItem = RTC::RTCP::FeedbackRtpTmmbItem<RTC::RTCP::FeedbackRtpTmmbr>;
	using TmmbnItem = RTC::RTCP::FeedbackRtpTmmbItem<RTC::RTCP::FeedbackRtpTmmbn>;

	// 1,000,000 bps (exponent 3, mantissa 125,000) and 40 bytes of overhead.
	const Bytes tmmbr { 0xA1, 0xB2, 0xC3, 0xD4, 0x0F, 0xD0, 0x90, 0x28 };
	// SSRC 10, sequence number 3, payload type 96, "hello" and 3 bytes of padding.
	const Bytes vbcm { 0, 0, 0, 0x0A, 3, 0x60, 0, 5, 'h', 'e', 'l', 'l', 'o', 0, 0, 0 };

	// An item over the received bytes.
	template <typename Item>
	FeedbackItem* parsed(const Bytes& bytes)
	{
		return Item::Parse(bytes.data(), bytes.size());
	}

	// Built items ignore the bytes passed in; the case's bytes serve only as what they must
	// serialize to.
	FeedbackItem* builtNack(const Bytes& /*bytes*/)
	{
		return new RTC::RTCP::FeedbackRtpNackItem(100u, 0x0005u);
	}

	FeedbackItem* builtVbcm(const Bytes& /*bytes*/)
	{
		const uint8_t value[] = { 'h', 'e', 'l', 'l', 'o' };

		return new RTC::RTCP::FeedbackPsVbcmItem(0x0Au, 3u, 0x60u, sizeof(value), value);
	}

	// Setting 1,000,000 bps must choose exponent 3 and mantissa 125,000 (125,000 × 2³), giving the
	// same bytes as the parsed TMMBR.
	FeedbackItem* builtTmmbr(const Bytes& /*bytes*/)
	{
		auto* item = new TmmbrItem();

		item->SetSsrc(0xA1B2C3D4u);
		item->SetBitrate(1000000u);
		item->SetOverhead(40u);

		return item;
	}
} // namespace

TEST(RtcpFeedbackItem, EveryKindThroughTheBase)
{
	const struct
	{
		const char* name;
		FeedbackItem* (*make)(const Bytes&);
		// The opening line of its dump.
		const char* tag;
		// The bytes parsed, and those the item serializes to unless `serialized`
		// says otherwise.
		Bytes bytes;
		// Only the TMMBR whose bitrate overflows is expected to report itself as not correct.
		bool correct { true };
		Bytes serialized {};
	} cases[] = {
		{ "SLI", parsed<RTC::RTCP::FeedbackPsSliItem>, "FeedbackPsSliItem", { 0xFF, 0xF8, 0, 0x6A } },
		{ "RPSI",
			parsed<RTC::RTCP::FeedbackPsRpsiItem>,
			"FeedbackPsRpsiItem",
			{ 16, 96, 1, 2, 3, 4, 0, 0 } },
		{ "FIR",
			parsed<RTC::RTCP::FeedbackPsFirItem>,
			"FeedbackPsFirItem",
			{ 0xCA, 0xFE, 0xBA, 0xBE, 7, 0, 0, 0 } },
		{ "TSTR", parsed<TstrItem>, "FeedbackPsTstItem", { 0x11, 0x22, 0x33, 0x44, 200, 0, 0, 0x1F } },
		{ "TSTN", parsed<TstnItem>, "FeedbackPsTstItem", { 0x11, 0x22, 0x33, 0x44, 1, 0, 0, 5 } },
		{ "VBCM", parsed<RTC::RTCP::FeedbackPsVbcmItem>, "FeedbackPsVbcmItem", vbcm },
		{ "PSLEI",
			parsed<RTC::RTCP::FeedbackPsLeiItem>,
			"FeedbackPsLeiItem",
			{ 0xDE, 0xAD, 0xBE, 0xEF } },
		{ "NACK", parsed<RTC::RTCP::FeedbackRtpNackItem>, "FeedbackRtpNackItem", { 0, 0x64, 0, 5 } },
		{ "TMMBR", parsed<TmmbrItem>, "FeedbackRtpTmmbItem", tmmbr },
		{ "TMMBN", parsed<TmmbnItem>, "FeedbackRtpTmmbItem", { 0, 0, 0, 2, 0, 0, 2, 0 } },
		// Exponent 63 and mantissa 0x1FFFF overflow 64 bits: the 2^63 that is kept
		// goes out as exponent 47 and mantissa 0x10000.
		{ "TMMBR whose bitrate overflows",
			parsed<TmmbrItem>,
			"FeedbackRtpTmmbItem",
			{ 0, 0, 0, 1, 0xFF, 0xFF, 0xFE, 0 },
			false,
			{ 0, 0, 0, 1, 0xBE, 0, 0, 0 } },
		{ "TLLEI",
			parsed<RTC::RTCP::FeedbackRtpTlleiItem>,
			"FeedbackRtpTlleiItem",
			{ 1, 0xF4, 0xF0, 0x0F } },
		{ "ECN",
			parsed<RTC::RTCP::FeedbackRtpEcnItem>,
			"FeedbackRtpEcnItem",
			{ 0, 1, 0, 2, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0, 4, 0, 5, 0, 6, 0x80, 0 } },
		{ "built NACK", builtNack, "FeedbackRtpNackItem", { 0, 0x64, 0, 5 } },
		{ "built VBCM", builtVbcm, "FeedbackPsVbcmItem", vbcm },
		{ "built TMMBR", builtTmmbr, "FeedbackRtpTmmbItem", tmmbr },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// The item is made from this copy so the copy can be overwritten later without touching
		// the case data.
		Bytes source = c.bytes;
		const std::unique_ptr<FeedbackItem> owned(c.make(source));

		ASSERT_NE(owned, nullptr);

		FeedbackItem& item = *owned;
		const Bytes& expected = c.serialized.empty() ? c.bytes : c.serialized;

		EXPECT_EQ(item.IsCorrect(), c.correct);
		EXPECT_EQ(item.GetSize(), expected.size());
		EXPECT_EQ(RtcpTest::Serialize(item), expected);

		const auto dump = RtcpTest::DumpLines(item);

		ASSERT_FALSE(dump.empty());
		// Dump lines start with X and the item's tag in angle brackets. TSTR and TSTN share one
		// tag, as do TMMBR and TMMBN.
		EXPECT_EQ(dump.front(), std::string("X<") + c.tag + ">");

		// Once the item holds bytes of its own, the received ones may go.
		item.Serialize();
		std::fill(source.begin(), source.end(), 0xEEu);

		EXPECT_EQ(item.IsCorrect(), c.correct);
		EXPECT_EQ(item.GetSize(), expected.size());
		EXPECT_EQ(RtcpTest::Serialize(item), expected);
		// The dump must also be unchanged, so it too reads the item's own bytes after Serialize().
		EXPECT_EQ(RtcpTest::DumpLines(item), dump);
	}
}
