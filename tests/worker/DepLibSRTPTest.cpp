/*
 * Checks DepLibSRTP's libsrtp error texts and its shared start-up and shut-down across threads.
 * libsrtpUsable probes the library by creating and freeing a session. initialise runs ClassInit
 * with logging captured and returns how many version lines it wrote, so a count of 1 marks the
 * caller that started libsrtp. The tests need libsrtp stopped when they begin, and they pair every
 * ClassInit with a ClassDestroy so it is stopped again at the end.
 */
#include "worker/DepLibSRTP.hpp"

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include "tests/TestLogSink.hpp"

namespace
{
	// Whether libsrtp is initialised: only then can a session be created.
	bool libsrtpUsable()
	{
		uint8_t key[30] {};
		srtp_policy_t policy {};

		srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
		srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
		policy.ssrc.type = ssrc_any_inbound;
		policy.key = key;
		policy.window_size = 1024;

		srtp_t session { nullptr };

		if (srtp_create(&session, &policy) != srtp_err_status_ok)
		{
			return false;
		}

		// The session is freed at once, so a probe leaves no session behind.
		srtp_dealloc(session);

		return true;
	}

	// Version lines that DepLibSRTP::ClassInit() wrote on this thread.
	size_t initialise(std::vector<std::string>& lines)
	{
		SettingsGuard settings;
		TestLogSink sink;

		Settings::configuration.logLevel = LogLevel::DEBUG;
		Settings::configuration.logTags.info = true;

		DepLibSRTP::ClassInit();

		// Copied out before the sink goes out of scope on return.
		lines = sink.lines;

		return lines.size();
	}
} // namespace

TEST(DepLibSRTP, ErrorStringsCoverEveryKnownCode)
{
	const struct
	{
		int code;
		const char* text;
	} cases[] = {
		{ srtp_err_status_ok, "nothing to report" },
		{ srtp_err_status_auth_fail, "authentication failure" },
		{ srtp_err_status_replay_old, "replay check failed (index too old)" },
		{ srtp_err_status_pkt_idx_adv, "packet index advanced, reset needed" },
		// Codes of newer libsrtp releases than the installed headers know.
		{ 28, "out buffer is too small" },
		{ 29, "unsupported cryptex operation" },
		{ 30, "unknown libsrtp error" },
		{ -1, "unknown libsrtp error" },
		{ 1000, "unknown libsrtp error" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.code);

		EXPECT_EQ(DepLibSRTP::GetErrorString(c.code), c.text);
	}
}

TEST(DepLibSRTP, FirstUserInitialisesAndLastUserShutsDown)
{
	// Stops early when libsrtp is already running, since every count below assumes this test is
	// the first user.
	ASSERT_FALSE(libsrtpUsable()) << "libsrtp already initialised by another test";

	std::vector<std::string> firstLines;
	std::vector<std::string> secondLines;
	bool usableAfterSecondStopped { false };

	ASSERT_EQ(initialise(firstLines), 1u);
	EXPECT_EQ(firstLines[0].rfind("DDepLibSRTP::ClassInit() | libsrtp version: \"libsrtp", 0), 0u)
		<< firstLines[0];

	// A second worker on its own thread starts and stops while the first runs.
	std::thread(
		[&]
		{
			initialise(secondLines);
			DepLibSRTP::ClassDestroy();
			usableAfterSecondStopped = libsrtpUsable();
		})
		.join();

	// The second ClassInit found libsrtp running and logged nothing.
	EXPECT_TRUE(secondLines.empty());
	// Still usable after the second ClassDestroy, because the first user still holds the library.
	EXPECT_TRUE(usableAfterSecondStopped);

	DepLibSRTP::ClassDestroy();

	EXPECT_FALSE(libsrtpUsable());

	// Once every user stopped, the next one initialises again.
	EXPECT_EQ(initialise(firstLines), 1u);
	EXPECT_TRUE(libsrtpUsable());

	DepLibSRTP::ClassDestroy();
}

TEST(DepLibSRTP, ConcurrentStartsInitialiseOnce)
{
	constexpr int Rounds { 3 };

	for (int round { 0 }; round < Rounds; ++round)
	{
		SCOPED_TRACE(round);

		// Releases both threads together so their ClassInit calls overlap. The three rounds give
		// that overlap more chances.
		std::latch start(2);
		size_t versionLines[2] {};
		std::vector<std::string> lines[2];
		std::vector<std::thread> threads;

		for (int i { 0 }; i < 2; ++i)
		{
			threads.emplace_back(
				[&, i]
				{
					start.arrive_and_wait();
					versionLines[i] = initialise(lines[i]);
				});
		}

		for (auto& thread : threads)
		{
			thread.join();
		}

		// Exactly one of the two threads wrote the version line.
		EXPECT_EQ(versionLines[0] + versionLines[1], 1u);

		// Two users need two ClassDestroy calls: the first leaves libsrtp running, and only the
		// second stops it.
		DepLibSRTP::ClassDestroy();
		EXPECT_TRUE(libsrtpUsable());
		DepLibSRTP::ClassDestroy();
		EXPECT_FALSE(libsrtpUsable());
	}
}
