/*
 * Runs SrtpSession end to end: it decrypts SRTP and SRTCP captured from other implementations,
 * round-trips every crypto suite through paired outbound and inbound sessions, and checks size
 * limits, replay handling, malformed input, event logging, key length checks and the Fbs suite
 * conversions. Helpers load or build plain packets and keys. protect and unprotect wrap the
 * pointer-and-length calls so tests compare whole byte vectors, with an empty vector meaning
 * failure. Every fixture test runs between its own libsrtp init and destroy.
 */
#include "rtc/transports/SrtpSession.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"
#include "tests/TestLogSink.hpp"
#include "worker/DepLibSRTP.hpp"
#include "worker/utils/BigEndian.hpp"

namespace
{
	using Bytes = std::vector<uint8_t>;
	using Suite = RTC::SrtpSession::CryptoSuite;
	using Type = RTC::SrtpSession::Type;

	// Fixtures are read from the source tree given at build time, so the .key, .rtp and .rtcp
	// files named below must be there.
	const std::string FixturesDir { QUORVEL_SOURCE_DIR "/tests/fixtures/srtp/" };

	// The fixed RTP header with no CSRCs or extension. The helpers and checks here assume the
	// payload starts right after it.
	constexpr size_t RtpHeaderLength { 12u };
	// RFC 3711 section 3.4: the E flag and SRTCP index.
	constexpr size_t SrtcpIndexLength { 4u };

	// Datagrams of a capture: each record is a 2-byte big-endian length and the
	// bytes.
	std::vector<Bytes> readCapture(const std::string& name)
	{
		// A missing file gives an empty byte vector and so no records.
		std::ifstream file(FixturesDir + name, std::ios::binary);
		const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
		std::vector<Bytes> records;

		// Both length bytes must be present, so a lone trailing byte is ignored. For example,
		// bytes 00 03 61 62 63 00 01 64 yield {61 62 63} and then {64}.
		for (size_t i { 0u }; i + 2u <= bytes.size();)
		{
			const size_t len = Utils::BigEndian::Read16(bytes.data(), i);

			records.emplace_back(bytes.begin() + i + 2u, bytes.begin() + i + 2u + len);
			i += 2u + len;
		}

		return records;
	}

	Bytes readKey(const std::string& name)
	{
		std::ifstream file(FixturesDir + name);
		std::string hex;
		Bytes key;

		// Only the first whitespace-separated token is read, so the file must hold the key as one
		// unbroken hex run.
		file >> hex;

		// Two hex digits make one byte and an odd trailing digit is dropped; "0a1B" gives {0x0A,
		// 0x1B}. An empty or missing file gives an empty key.
		for (size_t i { 0u }; i + 1u < hex.size(); i += 2u)
		{
			key.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2u), nullptr, 16)));
		}

		return key;
	}

	Bytes makeKey(Suite suite, uint8_t seed = 0x10u)
	{
		// The key is sized by the suite, so it always has the length that suite's constructor
		// accepts.
		Bytes key(RTC::SrtpSession::GetMasterKeyLength(suite));

		for (size_t i { 0u }; i < key.size(); ++i)
		{
			// Bytes count up from seed and wrap past 255. Seed 0x10 on a 30-byte key gives 0x10 to
			// 0x2D, and seed 0x20 differs from it at every position.
			key[i] = static_cast<uint8_t>(seed + i);
		}

		return key;
	}

	// A plain RTP packet of `len` bytes (12-byte header, then a counting payload).
	Bytes makeRtp(uint32_t ssrc, uint16_t seq, size_t len = 172u)
	{
		Bytes packet(len);

		// Version 2 with no padding, extension or CSRCs; byte 1 is payload type 111 with the
		// marker clear, and the timestamp in bytes 4 to 7 stays zero.
		packet[0] = 0x80u;
		packet[1] = 111u;
		packet[2] = static_cast<uint8_t>(seq >> 8);
		packet[3] = static_cast<uint8_t>(seq);
		packet[8] = static_cast<uint8_t>(ssrc >> 24);
		packet[9] = static_cast<uint8_t>(ssrc >> 16);
		packet[10] = static_cast<uint8_t>(ssrc >> 8);
		packet[11] = static_cast<uint8_t>(ssrc);

		for (size_t i { RtpHeaderLength }; i < len; ++i)
		{
			// Payload byte i holds i modulo 256, so any changed or shifted byte shows up in
			// comparisons.
			packet[i] = static_cast<uint8_t>(i);
		}

		return packet;
	}

	// A receiver report without blocks (RFC 3550 section 6.4.2).
	Bytes makeRtcp(uint32_t ssrc)
	{
		// Length field 1 means (1 + 1) * 4 = 8 bytes, which matches the eight bytes here; 201 is
		// the receiver report type, with a count of zero.
		return { 0x80u,
						 201u,
						 0x00u,
						 0x01u,
						 static_cast<uint8_t>(ssrc >> 24),
						 static_cast<uint8_t>(ssrc >> 16),
						 static_cast<uint8_t>(ssrc >> 8),
						 static_cast<uint8_t>(ssrc) };
	}

	// Protects a copy; the result is empty on failure.
	Bytes protect(RTC::SrtpSession& session, const Bytes& plain, bool rtcp = false)
	{
		const uint8_t* data = plain.data();
		size_t len = plain.size();
		// The Encrypt calls take the addresses of the pointer and the length. On success they may
		// repoint data and enlarge len, so the result is copied from whatever both hold
		// afterwards.
		const bool ok = rtcp ? session.EncryptRtcp(&data, &len) : session.EncryptRtp(&data, &len);

		return ok ? Bytes(data, data + len) : Bytes();
	}

	// Decrypts a copy; the result is empty on failure.
	Bytes unprotect(RTC::SrtpSession& session, Bytes packet, bool rtcp = false)
	{
		// The packet arrives as a by-value copy, so decryption works in place without touching the
		// caller's vector.
		size_t len = packet.size();
		const bool ok =
			rtcp ? session.DecryptSrtcp(packet.data(), &len) : session.DecryptSrtp(packet.data(), &len);

		if (!ok)
		{
			return {};
		}

		// Decryption shrinks len by the trailer, and resizing drops the leftover tag bytes.
		packet.resize(len);

		return packet;
	}

	class SrtpSessionTest : public ::testing::Test
	{
	protected:
		void SetUp() override { DepLibSRTP::ClassInit(); }
		void TearDown() override { DepLibSRTP::ClassDestroy(); }
	};
} // namespace

// Captures made on the loopback interface by ffmpeg's own SRTP code and by
// GStreamer's srtpenc (tests/fixtures/srtp/generate.sh).
TEST_F(SrtpSessionTest, DecryptsWhatOtherImplementationsProtected)
{
	const struct
	{
		const char* name;
		Suite suite;
		uint32_t ssrc;
		size_t rtpTagLength;
		size_t rtcpTagLength; // 0: no RTCP captured
	} captures[] = {
		{ "ffmpeg-AES_CM_128_HMAC_SHA1_80", Suite::AES_CM_128_HMAC_SHA1_80, 0x11223344u, 10u, 10u },
		{ "ffmpeg-AES_CM_128_HMAC_SHA1_32", Suite::AES_CM_128_HMAC_SHA1_32, 0x11223344u, 4u, 10u },
		{ "gstreamer-aes-128-gcm", Suite::AEAD_AES_128_GCM, 0x55667788u, 16u, 0u },
		{ "gstreamer-aes-256-gcm", Suite::AEAD_AES_256_GCM, 0x55667788u, 16u, 0u },
	};

	for (const auto& capture : captures)
	{
		SCOPED_TRACE(capture.name);

		const Bytes key = readKey(std::string(capture.name) + ".key");
		const std::vector<Bytes> packets = readCapture(std::string(capture.name) + ".rtp");
		// One inbound session takes every RTP packet and then the reports, so its replay and
		// rollover state spans the whole capture.
		RTC::SrtpSession session(Type::INBOUND, capture.suite, key.data(), key.size());

		ASSERT_GE(packets.size(), 5u);

		std::optional<uint16_t> previousSeq;

		for (const auto& packet : packets)
		{
			const Bytes plain = unprotect(session, packet);

			// Each packet loses exactly the suite's RTP tag: 10 bytes for the 80-bit HMAC suite, 4
			// for the 32-bit one and 16 for GCM.
			ASSERT_EQ(plain.size(), packet.size() - capture.rtpTagLength);
			// The top two bits hold RTP version 2.
			EXPECT_EQ(plain[0] >> 6, 2);
			// PCMU.
			EXPECT_EQ(plain[1] & 0x7F, 0);
			EXPECT_EQ(Utils::BigEndian::Read32(plain.data(), 8u), capture.ssrc);

			const uint16_t seq = Utils::BigEndian::Read16(plain.data(), 2u);

			if (previousSeq.has_value())
			{
				// The cast wraps like the sequence number does, so 65535 must be followed by 0.
				EXPECT_EQ(seq, static_cast<uint16_t>(*previousSeq + 1u));
			}

			previousSeq = seq;
		}

		// One changed payload bit fails authentication.
		RTC::SrtpSession fresh(Type::INBOUND, capture.suite, key.data(), key.size());
		// A second session is needed because session has already accepted packets[0] and would
		// reject it as a replay whatever its contents.
		Bytes tampered = packets[0];

		// Flips the low bit of the byte just after the fixed header.
		tampered[RtpHeaderLength + 1u] ^= 0x01u;

		EXPECT_TRUE(unprotect(fresh, tampered).empty());
		// The intact packet still decrypts after the failed attempt, so a failed authentication
		// did not use up that index in the fresh session.
		EXPECT_FALSE(unprotect(fresh, packets[0]).empty());

		// The GCM captures hold no RTCP, so their check ends here.
		if (capture.rtcpTagLength == 0u)
		{
			continue;
		}

		const std::vector<Bytes> reports = readCapture(std::string(capture.name) + ".rtcp");

		ASSERT_FALSE(reports.empty());

		for (const auto& report : reports)
		{
			const Bytes plain = unprotect(session, report, /*rtcp*/ true);

			// SRTCP appends the 4-byte index and then the tag, and decryption removes both.
			ASSERT_EQ(plain.size(), report.size() - SrtcpIndexLength - capture.rtcpTagLength);
			// A sender report of the same source, its length field matching.
			EXPECT_EQ(plain[1], 200u);
			EXPECT_EQ(Utils::BigEndian::Read32(plain.data(), 4u), capture.ssrc);
			// The RTCP length field counts 32-bit words minus one; for example, a 28-byte report
			// must carry 6.
			EXPECT_EQ((Utils::BigEndian::Read16(plain.data(), 2u) + 1u) * 4u, plain.size());
		}
	}
}

TEST_F(SrtpSessionTest, RoundTripsEverySuite)
{
	const struct
	{
		Suite suite;
		// Master key and salt together: 32 + 12 = 44 and 16 + 12 = 28 for the GCM suites, and 16 +
		// 14 = 30 for the HMAC ones.
		size_t keyLength;
		size_t rtpTrailer;
		size_t rtcpTrailer;
	} suites[] = {
		{ Suite::AEAD_AES_256_GCM, 44u, 16u, 4u + 16u },
		{ Suite::AEAD_AES_128_GCM, 28u, 16u, 4u + 16u },
		{ Suite::AES_CM_128_HMAC_SHA1_80, 30u, 10u, 4u + 10u },
		// SRTCP keeps the 80-bit tag.
		{ Suite::AES_CM_128_HMAC_SHA1_32, 30u, 4u, 4u + 10u },
	};

	for (const auto& c : suites)
	{
		SCOPED_TRACE(static_cast<int>(c.suite));

		const Bytes key = makeKey(c.suite);

		ASSERT_EQ(key.size(), c.keyLength);

		RTC::SrtpSession outbound(Type::OUTBOUND, c.suite, key.data(), key.size());
		RTC::SrtpSession inbound(Type::INBOUND, c.suite, key.data(), key.size());

		// These sequence numbers cross from 65535 to 0, so both sides must advance the rollover
		// counter for 0 and 1 to decrypt.
		for (uint16_t seq : { 65534u, 65535u, 0u, 1u })
		{
			const Bytes rtp = makeRtp(0xCAFE0001u, seq);
			const Bytes srtp = protect(outbound, rtp);

			ASSERT_EQ(srtp.size(), rtp.size() + c.rtpTrailer);
			// The header stays in the clear, the payload does not.
			EXPECT_TRUE(std::equal(rtp.begin(), rtp.begin() + RtpHeaderLength, srtp.begin()));
			EXPECT_FALSE(
				std::equal(rtp.begin() + RtpHeaderLength, rtp.end(), srtp.begin() + RtpHeaderLength));
			EXPECT_EQ(unprotect(inbound, srtp), rtp);
		}

		const Bytes rtcp = makeRtcp(0xCAFE0001u);
		const Bytes srtcp = protect(outbound, rtcp, /*rtcp*/ true);

		ASSERT_EQ(srtcp.size(), rtcp.size() + c.rtcpTrailer);
		EXPECT_EQ(unprotect(inbound, srtcp, /*rtcp*/ true), rtcp);

		// A session with another key authenticates nothing.
		const Bytes otherKey = makeKey(c.suite, 0x20u);
		// Seed 0x20 changes every key byte.
		RTC::SrtpSession stranger(Type::INBOUND, c.suite, otherKey.data(), otherKey.size());

		// A new packet (seq 2) is used and the stranger has seen none, so the failure comes from
		// the key and not from replay.
		EXPECT_TRUE(unprotect(stranger, protect(outbound, makeRtp(0xCAFE0001u, 2u))).empty());
		EXPECT_TRUE(unprotect(stranger, srtcp, /*rtcp*/ true).empty());
	}
}

TEST_F(SrtpSessionTest, RefusesPacketsWithoutRoomForTheTrailer)
{
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::srtp);

	const Bytes key = makeKey(Suite::AEAD_AES_256_GCM);
	RTC::SrtpSession outbound(Type::OUTBOUND, Suite::AEAD_AES_256_GCM, key.data(), key.size());
	RTC::SrtpSession inbound(Type::INBOUND, Suite::AEAD_AES_256_GCM, key.data(), key.size());

	// The largest accepted length is 65392 for RTP and RTCP alike with this suite; one byte more
	// is refused with a warning naming the size.
	const struct
	{
		size_t len;
		bool rtcp;
		bool accepted;
		const char* warning;
	} cases[] = {
		{ 65392u, false, true, nullptr },
		{ 65393u, false, false,
			"WRTC::SrtpSession::EncryptRtp() | cannot encrypt RTP packet, size too big (65393 bytes)" },
		{ 65392u, true, true, nullptr },
		{ 65393u, true, false,
			"WRTC::SrtpSession::EncryptRtcp() | cannot encrypt RTCP packet, size too big (65393 bytes)" },
	};

	// seq++ sits only in the RTP branch, so the two RTP packets get 1 and 2 and never repeat an
	// index.
	uint16_t seq { 1u };

	for (const auto& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.len << (c.rtcp ? " RTCP" : " RTP"));

		// Cleared on each round so a case sees only its own log lines.
		log.sink.lines.clear();

		const Bytes plain = c.rtcp ? makeRtcp(0xCAFE0002u) : makeRtp(0xCAFE0002u, seq++, c.len);
		Bytes padded = plain;

		// An RTCP packet of that size: the receiver report's length field is not
		// what SRTCP checks.
		padded.resize(c.len);

		// Called directly rather than through protect, so the pointer and length can be checked
		// after a refusal.
		const uint8_t* data = padded.data();
		size_t len = padded.size();
		const bool ok = c.rtcp ? outbound.EncryptRtcp(&data, &len) : outbound.EncryptRtp(&data, &len);

		EXPECT_EQ(ok, c.accepted);

		if (!c.accepted)
		{
			// Untouched on failure.
			EXPECT_EQ(data, padded.data());
			EXPECT_EQ(len, c.len);
			ASSERT_EQ(log.sink.lines.size(), 1u);
			EXPECT_EQ(log.sink.lines[0], c.warning);

			continue;
		}

		EXPECT_TRUE(log.sink.lines.empty());
		// An accepted packet logs nothing and decrypts back to the zero-padded input.
		EXPECT_EQ(unprotect(inbound, Bytes(data, data + len), c.rtcp), padded);
	}
}

TEST_F(SrtpSessionTest, RejectsReplaysUntilTheStreamIsRemoved)
{
	// DEBUG is captured because the libsrtp failure reason below is logged at that level.
	CapturedLog log(LogLevel::DEBUG, &Settings::LogTags::srtp);

	const Bytes key = makeKey(Suite::AES_CM_128_HMAC_SHA1_80);
	RTC::SrtpSession outbound(Type::OUTBOUND, Suite::AES_CM_128_HMAC_SHA1_80, key.data(), key.size());
	RTC::SrtpSession inbound(Type::INBOUND, Suite::AES_CM_128_HMAC_SHA1_80, key.data(), key.size());
	const Bytes first = protect(outbound, makeRtp(0xCAFE0003u, 100u));
	// Same sequence number on another SSRC: each SSRC has its own stream and its own replay
	// window.
	const Bytes other = protect(outbound, makeRtp(0xCAFE0004u, 100u));

	ASSERT_FALSE(unprotect(inbound, first).empty());
	ASSERT_FALSE(unprotect(inbound, other).empty());

	log.sink.lines.clear();

	EXPECT_TRUE(unprotect(inbound, first).empty());
	ASSERT_EQ(log.sink.lines.size(), 1u);
	EXPECT_EQ(
		log.sink.lines[0], "DRTC::SrtpSession::DecryptSrtp() | srtp_unprotect() failed: replay check "
											 "failed (bad index)");

	// Removing another SSRC, or one never seen, keeps this stream's state.
	inbound.RemoveStream(0xCAFE0004u);
	inbound.RemoveStream(0x01020304u);

	EXPECT_TRUE(unprotect(inbound, first).empty());

	// Gone with its replay window: the same packet is new again.
	inbound.RemoveStream(0xCAFE0003u);

	EXPECT_FALSE(unprotect(inbound, first).empty());
	// The re-created stream now holds the index again, so a third try fails.
	EXPECT_TRUE(unprotect(inbound, first).empty());
}

TEST_F(SrtpSessionTest, RetransmissionsMayRepeatAPacketIndex)
{
	const Bytes key = makeKey(Suite::AEAD_AES_128_GCM);
	RTC::SrtpSession outbound(Type::OUTBOUND, Suite::AEAD_AES_128_GCM, key.data(), key.size());
	const Bytes rtp = makeRtp(0xCAFE0005u, 7u);

	const Bytes once = protect(outbound, rtp);
	// The same packet protected twice is accepted, and with the same key, SSRC and index it yields
	// identical bytes.
	const Bytes again = protect(outbound, rtp);

	ASSERT_FALSE(once.empty());
	EXPECT_EQ(again, once);
}

TEST_F(SrtpSessionTest, MalformedInputFailsWithoutHarm)
{
	const Bytes key = makeKey(Suite::AES_CM_128_HMAC_SHA1_32);
	RTC::SrtpSession inbound(Type::INBOUND, Suite::AES_CM_128_HMAC_SHA1_32, key.data(), key.size());

	// Empty, one byte, one short of a header, a bare header without room for the tag, a header
	// whose CSRC count exceeds what follows, and an 8-byte RTCP packet with no trailer.
	const std::vector<Bytes> inputs = {
		{},
		{ 0x80u },
		Bytes(RtpHeaderLength - 1u, 0x80u),
		makeRtp(1u, 1u, RtpHeaderLength),
		// Thirteen CSRCs announced, none present.
		{ 0x8Fu, 0x00u, 0x00u, 0x01u, 0x00u, 0x00u, 0x00u, 0x00u, 0x00u, 0x00u, 0x00u, 0x01u },
		makeRtcp(1u),
	};

	for (const auto& input : inputs)
	{
		SCOPED_TRACE(testing::PrintToString(input));

		// Each input is tried on both paths of the same session, and every attempt must fail.
		EXPECT_TRUE(unprotect(inbound, input).empty());
		EXPECT_TRUE(unprotect(inbound, input, /*rtcp*/ true).empty());
	}
}

TEST_F(SrtpSessionTest, EventsOfLibsrtpAreLogged)
{
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::srtp);

	// Runs before the sessions exist; the warning expected below is reported through onSrtpEvent.
	RTC::SrtpSession::ClassInit();

	// An inbound stream used to send with: libsrtp takes it for a collision.
	const Bytes key = makeKey(Suite::AES_CM_128_HMAC_SHA1_80);
	RTC::SrtpSession outbound(Type::OUTBOUND, Suite::AES_CM_128_HMAC_SHA1_80, key.data(), key.size());
	RTC::SrtpSession inbound(Type::INBOUND, Suite::AES_CM_128_HMAC_SHA1_80, key.data(), key.size());

	ASSERT_FALSE(unprotect(inbound, protect(outbound, makeRtp(0xCAFE0006u, 1u))).empty());
	ASSERT_TRUE(log.sink.lines.empty());

	// The returned bytes are ignored; only the logged line matters.
	protect(inbound, makeRtp(0xCAFE0006u, 2u));

	EXPECT_EQ(
		log.sink.lines,
		std::vector<std::string> { "WRTC::SrtpSession::onSrtpEvent() | SSRC collision occurred" });
}

TEST_F(SrtpSessionTest, KeyLengthMustMatchTheSuite)
{
	const Bytes shortKey = makeKey(Suite::AES_CM_128_HMAC_SHA1_80);
	const Bytes key = makeKey(Suite::AEAD_AES_256_GCM);

	ASSERT_EQ(shortKey.size(), 30u);
	// A 30-byte key for a suite that needs 44 aborts. The pattern escapes parentheses, the pipe
	// and dots because they are regex metacharacters.
	EXPECT_DEATH(
		RTC::SrtpSession(Type::INBOUND, Suite::AEAD_AES_256_GCM, shortKey.data(), shortKey.size()),
		"\\(ABORT\\) RTC::SrtpSession::SrtpSession\\(\\) \\| failed assertion "
		"`keyLen == policy\\.rtp\\.cipher_key_len`: given keyLen does not match "
		"policy\\.rtp\\.cipher_keyLen");

	EXPECT_NO_THROW(RTC::SrtpSession(Type::INBOUND, Suite::AEAD_AES_256_GCM, key.data(), key.size()));
}

// A plain TEST with no fixture, since the conversions need no libsrtp.
TEST(SrtpSession, CryptoSuiteConversions)
{
	using Fbs = FBS::SrtpParameters::SrtpCryptoSuite;

	// Values 0 to 3 map in order, and 4, 9 and 255 fall back to AEAD_AES_256_GCM.
	const struct
	{
		uint8_t fbs;
		Suite suite;
	} cases[] = {
		{ 0u, Suite::AEAD_AES_256_GCM },        { 1u, Suite::AEAD_AES_128_GCM },
		{ 2u, Suite::AES_CM_128_HMAC_SHA1_80 }, { 3u, Suite::AES_CM_128_HMAC_SHA1_32 },
		{ 4u, Suite::AEAD_AES_256_GCM },        { 9u, Suite::AEAD_AES_256_GCM },
		{ 255u, Suite::AEAD_AES_256_GCM },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.fbs));

		EXPECT_EQ(RTC::SrtpSession::CryptoSuiteFromFbs(static_cast<Fbs>(c.fbs)), c.suite);
	}

	for (uint8_t value { 0u }; value <= 3u; ++value)
	{
		EXPECT_EQ(
			RTC::SrtpSession::CryptoSuiteToFbs(static_cast<Suite>(value)), static_cast<Fbs>(value));
	}

	// An out-of-range suite value also maps to AEAD_AES_256_GCM.
	EXPECT_EQ(RTC::SrtpSession::CryptoSuiteToFbs(static_cast<Suite>(7u)), Fbs::AEAD_AES_256_GCM);
}
