/*
 * Checks the field-trial parser using one parameter of each kind, held in ParserFields. Values
 * read back are compared with a table of expected Values, and captured warnings with lines rebuilt
 * by FieldWarning and KeylessWarning. Further tests cover unknown keys, which only produce debug
 * lines, and the ParseDone call made on each listed parameter. The last two cover enum parameters
 * and the typed readers used on their own.
 */
#include "rtc/congestion/webrtc/FieldTrialParser.hpp"

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/congestion/webrtc/AbstractFieldTrialEnum.hpp"
#include "rtc/congestion/webrtc/DataRate.hpp"
#include "rtc/congestion/webrtc/DataSize.hpp"
#include "rtc/congestion/webrtc/FieldTrialConstrained.hpp"
#include "rtc/congestion/webrtc/FieldTrialFlag.hpp"
#include "rtc/congestion/webrtc/FieldTrialOptional.hpp"
#include "rtc/congestion/webrtc/FieldTrialParameter.hpp"
#include "rtc/congestion/webrtc/TimeDelta.hpp"
#include "tests/TestLogSink.hpp"

using webrtc::DataRate;
using webrtc::DataSize;
using webrtc::TimeDelta;

namespace
{
	// An infinite rate or time reads as this value through bps() and us(), as the "r:inf" case
	// expects.
	constexpr int64_t Inf { std::numeric_limits<int64_t>::max() };

	// What the parameters of ParserFields hold after a parse.
	struct Values
	{
		int a { 0 };
		bool b { false };
		std::string s { "x" };
		std::optional<int> o { 7 };
		double c { 0.25 };
		int64_t rateBps { 0 };
		int64_t timeUs { 0 };
		int64_t sizeBytes { 0 };
		bool f { false };
		int keyless { -1 };

		bool operator==(const Values&) const = default;
	};

	std::ostream& operator<<(std::ostream& os, const Values& v)
	{
		return os << "a=" << v.a << " b=" << v.b << " s=" << v.s
							<< " o=" << (v.o ? std::to_string(*v.o) : "none") << " c=" << v.c
							<< " r=" << v.rateBps << " t=" << v.timeUs << " z=" << v.sizeBytes << " f=" << v.f
							<< " k=" << v.keyless;
	}

	// One parameter of every kind, and a keyless one when asked.
	struct ParserFields
	{
		explicit ParserFields(bool keyless) : withKeyless(keyless) {}

		void Parse(const std::string& trial)
		{
			// The keyless parameter `k` takes a value that has no key; leaving it out lets cases
			// such as "a" test a bare key without the text being read as a keyless value.
			if (this->withKeyless)
			{
				webrtc::ParseFieldTrial({ &a, &b, &s, &o, &c, &r, &t, &z, &f, &k }, trial);
			}
			else
			{
				webrtc::ParseFieldTrial({ &a, &b, &s, &o, &c, &r, &t, &z, &f }, trial);
			}
		}

		Values Read() const
		{
			// Flattens each parameter to a plain value, with units as whole bps, µs and bytes, so
			// results compare with == and print through operator<<.
			return { a.Get(),       b.Get(),      s.Get(),         o.GetOptional(), c.Get(),
							 r.Get().bps(), t.Get().us(), z.Get().bytes(), f.Get(),         k.Get() };
		}

		bool withKeyless;
		webrtc::FieldTrialParameter<int> a { "a", 0 };
		webrtc::FieldTrialFlag b { "b" };
		webrtc::FieldTrialParameter<std::string> s { "s", "x" };
		webrtc::FieldTrialOptional<int> o { "o", 7 };
		webrtc::FieldTrialConstrained<double> c { "c", 0.25, 0.0, 1.0 };
		webrtc::FieldTrialParameter<DataRate> r { "r", DataRate::Zero() };
		webrtc::FieldTrialParameter<TimeDelta> t { "t", TimeDelta::Zero() };
		webrtc::FieldTrialParameter<DataSize> z { "z", DataSize::Zero() };
		webrtc::FieldTrialParameter<bool> f { "f", false };
		webrtc::FieldTrialParameter<int> k { "", -1 };
	};

	std::string FieldWarning(const std::string& key, const std::string& trial)
	{
		// The leading letter is the level mark of a captured line: W for warnings, as D and E mark
		// debug and error lines in the later tests.
		return "Wwebrtc::FieldTrialParser::ParseFieldTrial() | Failed to read field with key: '" + key +
					 "' in trial: \"" + trial + "\"";
	}

	std::string KeylessWarning(const std::string& value, const std::string& trial)
	{
		return "Wwebrtc::FieldTrialParser::ParseFieldTrial() | Failed to read empty key field with "
					 "value: '" +
					 value + "' in trial: \"" + trial + "\"";
	}
} // namespace

TEST(CongestionFieldTrialParser, ParsesEveryKindOfParameter)
{
	// Rules the table pins down: a bare key warns for a value parameter but clears the optional;
	// of repeated keys the last wins; a value splits at its first colon only; unknown keys pass
	// silently; integers take octal and hex prefixes and stop at trailing text; the constrained
	// double warns outside 0 to 1 and reads % as hundredths; rates without a unit are kbps and
	// truncate to whole bps (0.0015 kbps gives 1 bps); times without a unit are ms (100 gives
	// 100,000 µs).
	const struct
	{
		const char* trial;
		bool withKeyless;
		Values expected;
		// Keys (or, after "=", keyless values) whose warning is expected.
		std::vector<std::string> warned;
	} cases[] = {
		{ "", true, {}, {} },
		{ "a:1,b", false, { .a = 1, .b = true }, {} },
		{ "a", false, {}, { "a" } },
		{ "o", false, { .o = std::nullopt }, {} },
		{ "o:3", false, { .o = 3 }, {} },
		{ "a:", false, {}, { "a" } },
		{ "s:", false, { .s = "" }, {} },
		{ "a:1,a:2", false, { .a = 2 }, {} },
		{ "s:1:2", false, { .s = "1:2" }, {} },
		{ "zz:5", false, {}, {} },
		{ ",,", false, {}, {} },
		{ ",,", true, {}, {} },
		{ "a:1,", false, { .a = 1 }, {} },
		{ "42", true, { .keyless = 42 }, {} },
		{ "x:42", true, {}, {} },
		{ "abc", true, {}, { "=abc" } },
		{ "a:12abc", false, { .a = 12 }, {} },
		{ "a:010", false, { .a = 8 }, {} },
		{ "a:0x10", false, { .a = 16 }, {} },
		{ "c:1.5", false, {}, { "c" } },
		{ "c:-0.1", false, {}, { "c" } },
		{ "c:100%", false, { .c = 1.0 }, {} },
		{ "c:50 %", false, { .c = 0.5 }, {} },
		{ "c:1", false, { .c = 1.0 }, {} },
		{ "c:0.5x", false, { .c = 0.5 }, {} },
		{ "c:nan", false, {}, { "c" } },
		{ "r:300", false, { .rateBps = 300000 }, {} },
		{ "r:300 kbps", false, { .rateBps = 300000 }, {} },
		{ "r:300bps", false, { .rateBps = 300 }, {} },
		{ "r:1 Mbps", false, {}, { "r" } },
		{ "r:inf", false, { .rateBps = Inf }, {} },
		{ "r:1.9 bps", false, { .rateBps = 1 }, {} },
		{ "r:0.0015", false, { .rateBps = 1 }, {} },
		{ "t:2s", false, { .timeUs = 2000000 }, {} },
		{ "t:100", false, { .timeUs = 100000 }, {} },
		{ "t:10us", false, { .timeUs = 10 }, {} },
		{ "t:1secondsX", false, { .timeUs = 1000000 }, {} },
		{ "t:-inf", false, { .timeUs = std::numeric_limits<int64_t>::min() }, {} },
		{ "z:1200", false, { .sizeBytes = 1200 }, {} },
		{ "z:1200 bytes", false, { .sizeBytes = 1200 }, {} },
		{ "z:1kB", false, {}, { "z" } },
		{ "f:true", false, { .f = true }, {} },
		{ "f:1", false, { .f = true }, {} },
		{ "b:0", false, { .b = false }, {} },
		{ "f:1.5,f:TRUE,f:yes,f: true", false, {}, { "f", "f", "f", "f" } },
		{ "b:false,b", false, { .b = true }, {} },
	};

	for (const auto& c : cases)
	{
		// The trace names both the trial and whether the keyless parameter was listed, since ",,"
		// runs in both modes.
		SCOPED_TRACE(std::string("trial \"") + c.trial + "\" keyless " + std::to_string(c.withKeyless));

		// A fresh capture for each case keeps one case's warnings out of the next case's lines.
		CapturedLog log(LogLevel::WARN, &Settings::LogTags::bwe);
		ParserFields fields(c.withKeyless);

		fields.Parse(c.trial);

		EXPECT_EQ(fields.Read(), c.expected);

		std::vector<std::string> expectedLines;

		for (const auto& warned : c.warned)
		{
			// A leading "=" in the expected list marks a keyless value rather than a key, and
			// picks the keyless form of the message.
			expectedLines.push_back(
				warned.starts_with("=") ? KeylessWarning(warned.substr(1), c.trial)
																: FieldWarning(warned, c.trial));
		}

		// The whole vector is compared, so an extra or missing warning fails the case just as a
		// wrong one does.
		EXPECT_EQ(log.sink.lines, expectedLines);
	}
}

TEST(CongestionFieldTrialParser, UnknownKeysAreDebugLinesOnly)
{
	CapturedLog log(LogLevel::DEBUG, &Settings::LogTags::bwe);
	webrtc::FieldTrialParameter<int> a { "a", 5 };

	webrtc::ParseFieldTrial({ &a }, "z:5");

	// The unknown key leaves the parameter at its default of 5.
	EXPECT_EQ(a.Get(), 5);
	EXPECT_EQ(
		log.sink.lines, std::vector<std::string> { "Dwebrtc::FieldTrialParser::ParseFieldTrial() | No "
																							 "field with key: 'z' (found in trial: \"z:5\")" });
}

TEST(CongestionFieldTrialParser, ParseDoneReachesEveryListedParameter)
{
	class CountingFlag : public webrtc::FieldTrialFlag
	{
	public:
		using FieldTrialFlag::FieldTrialFlag;

		int done { 0 };

	protected:
		void ParseDone() override { ++this->done; }
	};

	CountingFlag x { "x" };
	CountingFlag y { "y" };

	// Even with an empty trial, ParseDone runs once for each of x and y.
	webrtc::ParseFieldTrial({ &x, &y }, "");
	// y is not listed here, so the "y" in the text neither sets it nor counts a ParseDone; x is
	// set by its bare key.
	webrtc::ParseFieldTrial({ &x }, "y,x");

	EXPECT_EQ(x.done, 2);
	EXPECT_EQ(y.done, 1);
	EXPECT_TRUE(x.Get());
	EXPECT_FALSE(y.Get());
}

TEST(CongestionFieldTrialParser, EnumTakesNamesAndMappedIntegers)
{
	webrtc::AbstractFieldTrialEnum mode { "mode", 1, { { "low", 1 }, { "high", 2 } } };

	webrtc::ParseFieldTrial({ &mode }, "mode:high");
	EXPECT_EQ(mode.Get(), 2);

	webrtc::ParseFieldTrial({ &mode }, "mode:1");
	EXPECT_EQ(mode.Get(), 1);

	// 3 is not mapped, "medium" is not a name and a bare key gives no value, so all three are
	// refused and the 1 from the previous parse stays.
	webrtc::ParseFieldTrial({ &mode }, "mode:3,mode:medium,mode");
	EXPECT_EQ(mode.Get(), 1);
}

TEST(CongestionFieldTrialParser, TypedReadersRefuseNearMisses)
{
	EXPECT_EQ(webrtc::ParseTypedParameter<bool>("true"), true);
	EXPECT_EQ(webrtc::ParseTypedParameter<bool>("0"), false);
	// Booleans match case-sensitively: "True" is refused, while "true" and "0" are read.
	EXPECT_EQ(webrtc::ParseTypedParameter<bool>("True"), std::nullopt);
	// Leading whitespace is accepted for integers, but a leading letter is not.
	EXPECT_EQ(webrtc::ParseTypedParameter<int>(" -7"), -7);
	EXPECT_EQ(webrtc::ParseTypedParameter<int>("x1"), std::nullopt);
	EXPECT_EQ(webrtc::ParseTypedParameter<double>("abc"), std::nullopt);
	EXPECT_EQ(webrtc::ParseTypedParameter<std::string>(""), std::string());
	// "min" is not a time unit this reader accepts, so the whole value is refused.
	EXPECT_EQ(webrtc::ParseTypedParameter<TimeDelta>("5 min"), std::nullopt);
	EXPECT_EQ(webrtc::ParseTypedParameter<DataSize>("-inf"), DataSize::MinusInfinity());
}
