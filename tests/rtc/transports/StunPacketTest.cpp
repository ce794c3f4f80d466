/*
 * Tests StunPacket parsing, validation, authentication and building against the RFC 5769 sample
 * messages and hand-made requests. Parsed packets work on the caller's bytes in place, so each
 * test keeps its vector alive and mutable while the packet is in use. Built packets are written by
 * Factory into a caller buffer, mostly the fixture's 2048 bytes, and copied out with serialized
 * before they are parsed back. Protect closes a built message, after which adding attributes or
 * protecting again throws. Crypto is initialised around each fixture test for CRC32 and the
 * integrity checks.
 */
#include "rtc/transports/StunPacket.hpp"

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestLogSink.hpp"
#include "worker/QuorvelError.hpp"
#include "worker/QuorvelTypeError.hpp"
#include "worker/utils/Crypto.hpp"

namespace
{
	using RTC::ICE::StunPacket;
	using Bytes = std::vector<uint8_t>;
	using Authentication = StunPacket::Authentication;
	using AttributeType = StunPacket::AttributeType;

	Bytes fromHex(const std::string& hex)
	{
		Bytes bytes;

		// Spaces between digit pairs are skipped and a lone trailing digit is dropped; "00 0a"
		// gives {0x00, 0x0A}.
		for (size_t i = 0; i + 1 < hex.size();)
		{
			if (hex[i] == ' ')
			{
				++i;
				continue;
			}

			bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
			i += 2;
		}

		return bytes;
	}

	// The sample messages of RFC 5769 (sections 2.1, 2.2 and 2.3), whose
	// MESSAGE-INTEGRITY uses this password.
	const std::string Rfc5769Password { "VOgYmcXo6WrTqBz/QlBxDz" };
	// The spaces only separate headers from values for readability; fromHex removes them.
	const Bytes Rfc5769Request = fromHex("000100582112a442b7e7a701bc34d686fa87dfae"
																			 "80220010 5354554e207465737420636c69656e74"
																			 "00240004 6e0001ff"
																			 "80290008 932ff9b151263b36"
																			 "00060009 6576746a3a68367659202020"
																			 "00080014 9aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a2"
																			 "80280004 e57a3bcf");
	const Bytes Rfc5769ResponseIPv4 = fromHex("0101003c2112a442b7e7a701bc34d686fa87dfae"
																						"8022000b 7465737420766563746f7220"
																						"00200008 0001a147e112a643"
																						"00080014 2b91f599fd9e90c38c7489f92af9ba53f06be7d7"
																						"80280004 c07d4c96");
	const Bytes Rfc5769ResponseIPv6 = fromHex("010100482112a442b7e7a701bc34d686fa87dfae"
																						"8022000b 7465737420766563746f7220"
																						"00200014 0002a1470113a9faa5d3f179bc25f4b5bed2b9d9"
																						"00080014 a382954e4be67bf11784c97c8292c275bfe3ed41"
																						"80280004 c8fb0b4c");

	// The written length is value.size(); rawRequest adds padding after the value without counting
	// it.
	struct RawAttribute
	{
		uint16_t type;
		Bytes value;
	};

	// A Binding request with these attributes, in this order, each padded with
	// zeros; `fingerprint` appends a correct FINGERPRINT.
	Bytes rawRequest(const std::vector<RawAttribute>& attributes, bool fingerprint = false)
	{
		// A Binding request header whose length is filled in at the end, with the magic cookie and
		// transaction id 00 to 0B.
		Bytes bytes = fromHex("000100002112a442 000102030405060708090a0b");

		for (const auto& attribute : attributes)
		{
			bytes.push_back(static_cast<uint8_t>(attribute.type >> 8));
			bytes.push_back(static_cast<uint8_t>(attribute.type));
			bytes.push_back(static_cast<uint8_t>(attribute.value.size() >> 8));
			bytes.push_back(static_cast<uint8_t>(attribute.value.size()));
			bytes.insert(bytes.end(), attribute.value.begin(), attribute.value.end());
			// Pads each value to a multiple of 4: a 5-byte value gets 3 zeros and an 8-byte value
			// gets none.
			bytes.resize(bytes.size() + (4u - attribute.value.size() % 4u) % 4u, 0u);
		}

		if (fingerprint)
		{
			// The CRC covers a header whose length counts FINGERPRINT.
			const size_t length = bytes.size() + 8u - 20u;

			bytes[2] = static_cast<uint8_t>(length >> 8);
			bytes[3] = static_cast<uint8_t>(length);

			// The CRC covers everything before FINGERPRINT and is XORed with the fixed value
			// FINGERPRINT requires. With one PRIORITY, 28 bytes are hashed while the header
			// already says 28 + 8 - 20 = 16.
			const uint32_t crc = Utils::Crypto::GetCRC32(bytes.data(), bytes.size()) ^ 0x5354554Eu;

			bytes.insert(
				bytes.end(),
				{ 0x80, 0x28, 0x00, 0x04, static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
					static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc) });
		}

		// The length excludes the 20-byte header. With a fingerprint it equals the value set
		// before hashing.
		const size_t length = bytes.size() - 20u;

		bytes[2] = static_cast<uint8_t>(length >> 8);
		bytes[3] = static_cast<uint8_t>(length);

		return bytes;
	}

	// Takes a mutable reference because the packet reads these bytes in place and
	// CheckAuthentication briefly rewrites the length field, so the vector must outlive the
	// packet. A null result means the message was refused.
	std::unique_ptr<StunPacket> parse(Bytes& bytes)
	{
		return std::unique_ptr<StunPacket>(StunPacket::Parse(bytes.data(), bytes.size()));
	}

	Bytes serialized(const StunPacket& packet)
	{
		// Copies exactly GetLength bytes, so nothing past the message in the buffer comes along.
		return { packet.GetBuffer(), packet.GetBuffer() + packet.GetLength() };
	}

	struct sockaddr_storage ipAddress(int family, const char* ip, uint16_t port)
	{
		struct sockaddr_storage storage;

		// Zeroing first lets whole storages be compared with memcmp, padding and unused fields
		// included.
		std::memset(&storage, 0, sizeof(storage));

		// Any family other than AF_INET is built as IPv6.
		if (family == AF_INET)
		{
			auto* addr = reinterpret_cast<struct sockaddr_in*>(&storage);

			addr->sin_family = AF_INET;
			addr->sin_port = htons(port);
			inet_pton(AF_INET, ip, &addr->sin_addr);
		}
		else
		{
			auto* addr = reinterpret_cast<struct sockaddr_in6*>(&storage);

			addr->sin6_family = AF_INET6;
			addr->sin6_port = htons(port);
			inet_pton(AF_INET6, ip, &addr->sin6_addr);
		}

		return storage;
	}

	class StunPacketTest : public ::testing::Test
	{
	protected:
		// FINGERPRINT and MESSAGE-INTEGRITY rely on these crypto utilities, so they are set up and
		// torn down around each test.
		void SetUp() override { Utils::Crypto::ClassInit(); }
		void TearDown() override { Utils::Crypto::ClassDestroy(); }

		// Builds on this buffer, large enough for any case here.
		uint8_t buffer[2048] {};
	};
} // namespace

TEST(StunPacket, IsStunLooksAtTheHeaderOnly)
{
	Bytes request = Rfc5769Request;

	EXPECT_TRUE(StunPacket::IsStun(request.data(), request.size()));
	// Twenty bytes are enough even though the length field announces more, so only the header is
	// judged.
	EXPECT_TRUE(StunPacket::IsStun(request.data(), 20u));
	EXPECT_FALSE(StunPacket::IsStun(request.data(), 19u));

	// A first byte of 0x03 is refused.
	request[0] = 0x03;
	EXPECT_FALSE(StunPacket::IsStun(request.data(), request.size()));
	request[0] = 0x00;
	// Byte 7 is the last byte of the magic cookie, so a changed cookie is refused.
	request[7] = 0x43;
	EXPECT_FALSE(StunPacket::IsStun(request.data(), request.size()));
}

TEST_F(StunPacketTest, ParsesTheSampleRequest)
{
	Bytes bytes = Rfc5769Request;
	auto packet = parse(bytes);

	ASSERT_NE(packet, nullptr);
	EXPECT_EQ(packet->GetClass(), StunPacket::Class::REQUEST);
	EXPECT_EQ(packet->GetMethod(), StunPacket::Method::BINDING);
	// The 20-byte header plus the 0x58 = 88 bytes announced in the length field.
	EXPECT_EQ(packet->GetLength(), 108u);
	EXPECT_EQ(packet->GetUsername(), "evtj:h6vY");
	EXPECT_EQ(packet->GetPriority(), 0x6e0001ffu);
	EXPECT_EQ(packet->GetIceControlled(), 0x932ff9b151263b36u);
	// Attributes that are absent read as 0.
	EXPECT_EQ(packet->GetIceControlling(), 0u);
	EXPECT_EQ(packet->GetNomination(), 0u);
	EXPECT_EQ(packet->GetFingerprint(), 0xe57a3bcfu);
	EXPECT_FALSE(packet->HasAttribute(AttributeType::USE_CANDIDATE));
	EXPECT_TRUE(packet->IsProtected());
	EXPECT_EQ(
		Bytes(packet->GetTransactionId(), packet->GetTransactionId() + 12),
		Bytes(bytes.begin() + 8, bytes.begin() + 20));

	// The first argument is the local fragment, which is matched against the start of USERNAME.
	EXPECT_EQ(packet->CheckAuthentication("evtj", Rfc5769Password), Authentication::OK);
	EXPECT_EQ(packet->CheckAuthentication("evtj", "wrong"), Authentication::UNAUTHORIZED);
	// The check puts the length field back.
	EXPECT_EQ(serialized(*packet), Rfc5769Request);
}

TEST_F(StunPacketTest, ParsesTheSampleResponses)
{
	const struct
	{
		Bytes bytes;
		int family;
		const char* ip;
	} cases[] = {
		{ Rfc5769ResponseIPv4, AF_INET, "192.0.2.1" },
		{ Rfc5769ResponseIPv6, AF_INET6, "2001:db8:1234:5678:11:2233:4455:6677" },
	};

	// Each case is iterated by value because parse needs a mutable vector.
	for (auto c : cases)
	{
		SCOPED_TRACE(c.ip);

		auto packet = parse(c.bytes);

		ASSERT_NE(packet, nullptr);
		EXPECT_EQ(packet->GetClass(), StunPacket::Class::SUCCESS_RESPONSE);
		// Responses are checked with the password alone.
		EXPECT_EQ(packet->CheckAuthentication(Rfc5769Password), Authentication::OK);
		EXPECT_EQ(packet->CheckAuthentication("other"), Authentication::UNAUTHORIZED);

		struct sockaddr_storage storage;
		// Built by ipAddress, so the memcmp below covers the whole zero-filled storage.
		const struct sockaddr_storage expected = ipAddress(c.family, c.ip, 32853);

		ASSERT_TRUE(packet->GetXorMappedAddress(&storage));
		EXPECT_EQ(std::memcmp(&storage, &expected, sizeof(storage)), 0);
	}
}

TEST_F(StunPacketTest, ValidationRefusesMalformedMessages)
{
	// A 20-byte MESSAGE-INTEGRITY with arbitrary contents; parsing accepts it, and only
	// CheckAuthentication would test it.
	const Bytes mi(20u, 0xAB);
	const struct
	{
		const char* name;
		Bytes bytes;
		bool valid;
	} cases[] = {
		{ "header only", rawRequest({}), true },
		{ "length field 4 on 20 bytes", fromHex("000100042112a442000102030405060708090a0b"), false },
		{ "length field not a multiple of 4",
			fromHex("000100062112a442000102030405060708090a0b 00240004 00000001"), false },
		{ "value runs past the end",
			fromHex("000100082112a442000102030405060708090a0b 00240008 00000001"), false },
		{ "USERNAME of 513 bytes", rawRequest({ { 0x0006, Bytes(513u, 'u') } }), true },
		{ "USERNAME of 514 bytes", rawRequest({ { 0x0006, Bytes(514u, 'u') } }), false },
		{ "SOFTWARE of 763 bytes", rawRequest({ { 0x8022, Bytes(763u, 's') } }), true },
		{ "SOFTWARE of 764 bytes", rawRequest({ { 0x8022, Bytes(764u, 's') } }), false },
		{ "XOR-MAPPED-ADDRESS of 12 bytes", rawRequest({ { 0x0020, Bytes(12u, 0) } }), false },
		{ "MESSAGE-INTEGRITY of 16 bytes", rawRequest({ { 0x0008, Bytes(16u, 0) } }), false },
		{ "ERROR-CODE of 3 bytes", rawRequest({ { 0x0009, Bytes(3u, 0) } }), false },
		{ "PRIORITY of 8 bytes", rawRequest({ { 0x0024, Bytes(8u, 0) } }), false },
		{ "USE-CANDIDATE with a value", rawRequest({ { 0x0025, Bytes(4u, 0) } }), false },
		{ "ICE-CONTROLLED of 4 bytes", rawRequest({ { 0x8029, Bytes(4u, 0) } }), false },
		{ "ICE-CONTROLLING of 4 bytes", rawRequest({ { 0x802A, Bytes(4u, 0) } }), false },
		{ "NOMINATION of 8 bytes", rawRequest({ { 0xC001, Bytes(8u, 0) } }), false },
		{ "unknown attribute skipped",
			rawRequest({ { 0x8023, Bytes(5u, 1) }, { 0x0024, Bytes(4u, 0) } }), true },
		{ "unknown attribute after MESSAGE-INTEGRITY",
			rawRequest({ { 0x0008, mi }, { 0x8023, Bytes(4u, 1) } }), false },
		{ "PRIORITY after MESSAGE-INTEGRITY", rawRequest({ { 0x0008, mi }, { 0x0024, Bytes(4u, 0) } }),
			false },
		{ "MESSAGE-INTEGRITY then FINGERPRINT", rawRequest({ { 0x0008, mi } }, true), true },
		{ "unknown attribute after FINGERPRINT",
			[]
			{
				Bytes bytes = rawRequest({}, true);

				bytes.insert(bytes.end(), { 0x80, 0x23, 0x00, 0x00 });
				// rawRequest({}, true) is 28 bytes and the empty attribute makes 32, so the length
				// field is set to 12 to agree with them.
				bytes[3] = 12u;

				return bytes;
			}(),
			false },
		{ "two PRIORITY", rawRequest({ { 0x0024, Bytes(4u, 0) }, { 0x0024, Bytes(4u, 1) } }), false },
		{ "FINGERPRINT that does not match",
			[]
			{
				Bytes bytes = rawRequest({ { 0x0024, Bytes(4u, 0) } }, true);

				// Flips the low bit of the stored CRC itself.
				bytes.back() ^= 0x01u;

				return bytes;
			}(),
			false },
		{ "FINGERPRINT over a changed message",
			[]
			{
				Bytes bytes = rawRequest({ { 0x0024, Bytes(4u, 0) } }, true);

				// Byte 27 is the last byte of the PRIORITY value (20 header + 4 attribute header +
				// 4 value), so the CRC no longer matches what it covers.
				bytes[27] ^= 0x01u;

				return bytes;
			}(),
			false },
	};

	for (auto c : cases)
	{
		SCOPED_TRACE(c.name);

		// A case counts as valid when Parse returns a packet.
		EXPECT_EQ(parse(c.bytes) != nullptr, c.valid);
	}
}

TEST_F(StunPacketTest, RefusalsAreLoggedUnderTheirTags)
{
	// Only WARN and higher lines under the ice tag are captured.
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::ice);
	Bytes twoPriorities = rawRequest({ { 0x0024, Bytes(4u, 0) }, { 0x0024, Bytes(4u, 1) } });
	Bytes notStun = fromHex("030100002112a442000102030405060708090a0b");

	// The refusal names type 36, which is 0x0024, the PRIORITY type used twice.
	EXPECT_EQ(parse(twoPriorities), nullptr);
	// This header differs from a valid one only in its first byte.
	EXPECT_EQ(parse(notStun), nullptr);

	// The summary line goes under "rtp", which is off here.
	const std::vector<std::string> expected {
		"WRTC::ICE::StunPacket::StoreParsedAttribute() | cannot store parsed Attribute with type 36, "
		"there is an Attribute with same type already in the map",
		"WRTC::ICE::StunPacket::Parse() | not a STUN Packet",
	};

	EXPECT_EQ(log.sink.lines, expected);
}

TEST_F(StunPacketTest, CheckAuthenticationMatchesTheLocalFragment)
{
	// USERNAME must start with the local fragment followed directly by a colon. So "abcd:xyz" and
	// "abc" fail, while "abc:" passes with an empty remote part.
	const struct
	{
		const char* username;
		Authentication result;
	} cases[] = {
		{ "abc:xyz", Authentication::OK },
		{ "abcd:xyz", Authentication::UNAUTHORIZED },
		{ "ab:xyz", Authentication::UNAUTHORIZED },
		{ "abc", Authentication::UNAUTHORIZED },
		{ "abc:", Authentication::OK },
		{ "xbc:xyz", Authentication::UNAUTHORIZED },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.username);

		// Each round rebuilds the request in the fixture buffer, overwriting the last one; the
		// bytes are copied out before parsing, so parsed reads its own vector.
		std::unique_ptr<StunPacket> request(StunPacket::Factory(
			this->buffer, sizeof(this->buffer), StunPacket::Class::REQUEST, StunPacket::Method::BINDING));

		request->AddUsername(c.username);
		request->AddPriority(1u);
		request->Protect("secret");

		Bytes bytes = serialized(*request);
		auto parsed = parse(bytes);

		ASSERT_NE(parsed, nullptr);
		EXPECT_EQ(parsed->CheckAuthentication("abc", "secret"), c.result);
	}
}

TEST_F(StunPacketTest, CheckAuthenticationRefusesIncompleteMessages)
{
	// Has a valid FINGERPRINT but no USERNAME; the next one has a USERNAME but no
	// MESSAGE-INTEGRITY.
	Bytes noUsername = rawRequest({ { 0x0008, Bytes(20u, 0) } }, true);
	Bytes noIntegrity = rawRequest({ { 0x0006, { 'a', ':', 'b' } } }, true);
	Bytes complete = Rfc5769Request;
	std::unique_ptr<StunPacket> response(StunPacket::Factory(
		this->buffer, sizeof(this->buffer), StunPacket::Class::SUCCESS_RESPONSE,
		StunPacket::Method::BINDING));

	// Protect without a password adds no MESSAGE-INTEGRITY, so the response leaves nothing to
	// check.
	response->Protect();
	// These parse results are used directly because both messages are expected to parse.
	EXPECT_EQ(parse(noUsername)->CheckAuthentication("a", "p"), Authentication::BAD_MESSAGE);
	EXPECT_EQ(parse(noIntegrity)->CheckAuthentication("a", "p"), Authentication::BAD_MESSAGE);
	// An empty local fragment gives BAD_MESSAGE rather than UNAUTHORIZED.
	EXPECT_EQ(parse(complete)->CheckAuthentication("", Rfc5769Password), Authentication::BAD_MESSAGE);
	EXPECT_EQ(response->CheckAuthentication("p"), Authentication::BAD_MESSAGE);
}

TEST_F(StunPacketTest, ProtectAddsIntegrityAndFingerprint)
{
	std::unique_ptr<StunPacket> packet(StunPacket::Factory(
		this->buffer, sizeof(this->buffer), StunPacket::Class::REQUEST, StunPacket::Method::BINDING));

	packet->AddPriority(7u);
	packet->Protect();
	// FINGERPRINT only.
	EXPECT_EQ(packet->GetLength(), 20u + 8u + 8u);
	EXPECT_FALSE(packet->HasAttribute(AttributeType::MESSAGE_INTEGRITY));
	EXPECT_TRUE(packet->IsProtected());

	Bytes fingerprintOnly = serialized(*packet);

	ASSERT_NE(parse(fingerprintOnly), nullptr);

	// other is built in the same buffer and overwrites packet's bytes; fingerprintOnly was copied
	// first, and packet is not used after this.
	std::unique_ptr<StunPacket> other(StunPacket::Factory(
		this->buffer, sizeof(this->buffer), StunPacket::Class::REQUEST, StunPacket::Method::BINDING));

	other->AddPriority(7u);
	other->Protect("pass");
	// 20 header + 8 PRIORITY + 24 MESSAGE-INTEGRITY (4 + 20) + 8 FINGERPRINT = 60.
	EXPECT_EQ(other->GetLength(), 20u + 8u + 32u);

	// try and catch are used so the exception's text can be checked.
	try
	{
		other->AddUseCandidate();
		FAIL() << "no throw";
	}
	catch (const QuorvelError& error)
	{
		EXPECT_STREQ(error.what(), "STUN Packet is protected");
	}

	EXPECT_THROW(other->Protect("pass"), QuorvelError);
}

TEST_F(StunPacketTest, BuildersRefuseMisuse)
{
	uint8_t small[40];
	std::unique_ptr<StunPacket> packet(StunPacket::Factory(
		this->buffer, sizeof(this->buffer), StunPacket::Class::REQUEST, StunPacket::Method::BINDING));

	// A buffer smaller than the 20-byte header is refused.
	EXPECT_THROW(
		StunPacket::Factory(small, 19u, StunPacket::Class::REQUEST, StunPacket::Method::BINDING),
		QuorvelTypeError);
	// The builder's limits match the parser's: 514 is refused and 513 is accepted.
	EXPECT_THROW(packet->AddUsername(std::string(514u, 'u')), QuorvelTypeError);
	EXPECT_NO_THROW(packet->AddUsername(std::string(513u, 'u')));
	EXPECT_THROW(packet->AddSoftware(std::string(764u, 's')), QuorvelTypeError);
	EXPECT_NO_THROW(packet->AddSoftware(std::string(763u, 's')));
	// A second USERNAME throws the general error rather than the type error.
	EXPECT_THROW(packet->AddUsername("again"), QuorvelError);

	struct sockaddr unknown
	{
	};

	// AF_UNIX is neither IPv4 nor IPv6.
	unknown.sa_family = AF_UNIX;
	EXPECT_THROW(packet->AddXorMappedAddress(&unknown), QuorvelTypeError);
	// The accessors rely on the lengths of known types.
	const uint8_t two[2] { 1, 2 };

	EXPECT_THROW(packet->StoreNewAttribute(AttributeType::PRIORITY, two, 2u), QuorvelTypeError);

	// A full buffer throws before writing anything.
	std::unique_ptr<StunPacket> tight(StunPacket::Factory(
		small, sizeof(small), StunPacket::Class::REQUEST, StunPacket::Method::BINDING));

	// 20 header + 4 attribute header + 8 value = 32 of the 40 bytes; a second such attribute would
	// need 44.
	tight->AddIceControlling(1u);
	EXPECT_THROW(tight->AddIceControlled(2u), QuorvelTypeError);
	// The refused write leaves the length unchanged.
	EXPECT_EQ(tight->GetLength(), 32u);
	EXPECT_THROW(tight->Protect(), QuorvelTypeError);
	// Protect is refused too, and the packet stays unprotected.
	EXPECT_FALSE(tight->IsProtected());
}

TEST_F(StunPacketTest, BuiltAttributesParseBack)
{
	std::unique_ptr<StunPacket> packet(StunPacket::Factory(
		this->buffer, sizeof(this->buffer), StunPacket::Class::INDICATION,
		StunPacket::Method::BINDING));

	// Leave garbage where the padding goes: it must come out zeroed.
	std::memset(this->buffer + 20, 0xEE, 200);
	// USERNAME starts at byte 20: its header fills bytes 20 to 23, its value 24 to 33 and its
	// padding 34 and 35.
	packet->AddUsername("frag:other");
	packet->AddPriority(0x01020304u);
	packet->AddIceControlling(0x1122334455667788u);
	// USE-CANDIDATE carries no value.
	packet->AddUseCandidate();
	packet->AddNomination(9u);
	packet->AddSoftware("x");
	// Adds MESSAGE-INTEGRITY keyed by "pw" and a FINGERPRINT; the check below uses the same
	// password with local fragment "frag".
	packet->Protect("pw");

	Bytes bytes = serialized(*packet);

	// "frag:other" is 10 bytes, padded by 2 zeros.
	EXPECT_EQ(bytes[34], 0u);
	EXPECT_EQ(bytes[35], 0u);

	auto parsed = parse(bytes);

	ASSERT_NE(parsed, nullptr);
	EXPECT_EQ(parsed->GetClass(), StunPacket::Class::INDICATION);
	EXPECT_EQ(parsed->GetUsername(), "frag:other");
	EXPECT_EQ(parsed->GetPriority(), 0x01020304u);
	EXPECT_EQ(parsed->GetIceControlling(), 0x1122334455667788u);
	EXPECT_TRUE(parsed->HasAttribute(AttributeType::USE_CANDIDATE));
	EXPECT_EQ(parsed->GetNomination(), 9u);
	EXPECT_EQ(parsed->CheckAuthentication("frag", "pw"), Authentication::OK);
}

TEST_F(StunPacketTest, ClassAndMethodRoundTrip)
{
	// Class bits sit between the method bits, so method 1 gives types 0x0001, 0x0011, 0x0101 and
	// 0x0111. For method 0x0FF, bits 0 to 3 stay put (0x00F), the next three move up one bit
	// (0x0E0) and the eighth moves to bit 9 (0x200), which gives 0x02EF.
	const struct
	{
		StunPacket::Class klass;
		uint16_t method;
		uint8_t byte0;
		uint8_t byte1;
	} cases[] = {
		{ StunPacket::Class::REQUEST, 1u, 0x00, 0x01 },
		{ StunPacket::Class::INDICATION, 1u, 0x00, 0x11 },
		{ StunPacket::Class::SUCCESS_RESPONSE, 1u, 0x01, 0x01 },
		{ StunPacket::Class::ERROR_RESPONSE, 1u, 0x01, 0x11 },
		// The highest method whose first byte still looks like STUN.
		{ StunPacket::Class::REQUEST, 0x0FFu, 0x02, 0xEF },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.method);

		std::unique_ptr<StunPacket> packet(StunPacket::Factory(
			this->buffer, sizeof(this->buffer), c.klass, static_cast<StunPacket::Method>(c.method)));

		// Factory writes the message type into the buffer straight away.
		EXPECT_EQ(this->buffer[0], c.byte0);
		EXPECT_EQ(this->buffer[1], c.byte1);

		Bytes bytes = serialized(*packet);
		auto parsed = parse(bytes);

		ASSERT_NE(parsed, nullptr);
		EXPECT_EQ(parsed->GetClass(), c.klass);
		EXPECT_EQ(static_cast<uint16_t>(parsed->GetMethod()), c.method);
	}
}

TEST_F(StunPacketTest, ResponsesKeepTheRequestsTransaction)
{
	Bytes bytes = Rfc5769Request;
	auto request = parse(bytes);
	// Shared by both responses; the error response overwrites the success response, which is not
	// read after that.
	uint8_t responseBuffer[256];

	std::unique_ptr<StunPacket> success(
		request->CreateSuccessResponse(responseBuffer, sizeof(responseBuffer)));

	EXPECT_EQ(success->GetClass(), StunPacket::Class::SUCCESS_RESPONSE);
	EXPECT_EQ(success->GetMethod(), StunPacket::Method::BINDING);
	// Header only, with no attributes.
	EXPECT_EQ(success->GetLength(), 20u);
	EXPECT_EQ(responseBuffer[0], 0x01);
	EXPECT_EQ(responseBuffer[1], 0x01);
	// Bytes 4 to 19, the magic cookie and transaction id, are copied from the request.
	EXPECT_EQ(std::memcmp(responseBuffer + 4, bytes.data() + 4, 16u), 0);

	std::unique_ptr<StunPacket> error(
		request->CreateErrorResponse(responseBuffer, sizeof(responseBuffer), 487u, "role conflict"));

	// ERROR-CODE has type 0x0009 and length 0x11 = 17: 4 bytes for the code plus the 13 of "role
	// conflict". The bytes 0x04 and 0x57 = 87 give 487.
	EXPECT_EQ(error->GetClass(), StunPacket::Class::ERROR_RESPONSE);
	// Class 4, number 87, then the phrase.
	EXPECT_EQ(Bytes(responseBuffer + 20, responseBuffer + 28), fromHex("0009 0011 0000 0457"));

	std::string_view reason;

	EXPECT_EQ(error->GetErrorCode(reason), 487u);
	EXPECT_EQ(reason, "role conflict");

	Bytes indication = rawRequest({});

	// Setting byte 1 to 0x11 turns the request into an indication.
	indication[1] = 0x11;
	auto notRequest = parse(indication);

	ASSERT_EQ(notRequest->GetClass(), StunPacket::Class::INDICATION);
	// Only requests can be answered.
	EXPECT_THROW(
		notRequest->CreateSuccessResponse(responseBuffer, sizeof(responseBuffer)), QuorvelError);
	EXPECT_THROW(
		notRequest->CreateErrorResponse(responseBuffer, sizeof(responseBuffer), 400u, "x"),
		QuorvelError);
}

TEST_F(StunPacketTest, XorMappedAddressRoundTrips)
{
	const struct
	{
		int family;
		const char* ip;
		uint16_t port;
	} cases[] = {
		{ AF_INET, "127.0.0.1", 40000 },
		{ AF_INET6, "2001:db8::abcd:1", 5000 },
		{ AF_INET6, "::1", 1 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.ip);

		std::unique_ptr<StunPacket> packet(StunPacket::Factory(
			this->buffer, sizeof(this->buffer), StunPacket::Class::SUCCESS_RESPONSE,
			StunPacket::Method::BINDING));
		const struct sockaddr_storage address = ipAddress(c.family, c.ip, c.port);

		packet->AddXorMappedAddress(reinterpret_cast<const struct sockaddr*>(&address));
		packet->Protect();

		Bytes bytes = serialized(*packet);
		auto parsed = parse(bytes);
		struct sockaddr_storage storage;

		ASSERT_NE(parsed, nullptr);
		ASSERT_TRUE(parsed->GetXorMappedAddress(&storage));
		// The whole sockaddr_storage is compared, so the parsed result must match ipAddress's
		// zero-filled one byte for byte.
		EXPECT_EQ(std::memcmp(&storage, &address, sizeof(storage)), 0);
	}
}

TEST_F(StunPacketTest, XorMappedAddressWithAMismatchedFamily)
{
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::ice);
	// Family 2 (IPv6) with an 8-byte value, which parsing still accepts; the next uses family 3,
	// which is unknown.
	Bytes ipv6InEight = rawRequest({ { 0x0020, fromHex("0002 a147 e112a643") } });
	Bytes unknownFamily = rawRequest({ { 0x0020, fromHex("0003 a147 e112a643") } });
	struct sockaddr_storage storage;

	auto parsed = parse(ipv6InEight);

	ASSERT_NE(parsed, nullptr);
	EXPECT_FALSE(parsed->GetXorMappedAddress(&storage));
	EXPECT_FALSE(parse(unknownFamily)->GetXorMappedAddress(&storage));

	const std::vector<std::string> expected {
		"WRTC::ICE::StunPacket::GetXorMappedAddress() | cannot get XOR_MAPPED_ADDRESS Attribute value, "
		"length of the Attribute is not 20",
		"WRTC::ICE::StunPacket::GetXorMappedAddress() | cannot get XOR_MAPPED_ADDRESS Attribute value, "
		"unknown family",
	};

	EXPECT_EQ(log.sink.lines, expected);
}

TEST_F(StunPacketTest, CloneCopiesBytesAndAttributes)
{
	Bytes bytes = Rfc5769Request;
	auto packet = parse(bytes);
	uint8_t cloneBuffer[200];
	uint8_t shortBuffer[100];

	// The request is 108 bytes, so 200 bytes are enough and the 100-byte buffer below is not.
	std::unique_ptr<StunPacket> clone(packet->Clone(cloneBuffer, sizeof(cloneBuffer)));

	// The original's bytes may go away: the clone reads its own.
	std::fill(bytes.begin(), bytes.end(), 0u);
	EXPECT_EQ(clone->GetUsername(), "evtj:h6vY");
	EXPECT_EQ(clone->GetClass(), StunPacket::Class::REQUEST);
	EXPECT_EQ(clone->CheckAuthentication("evtj", Rfc5769Password), Authentication::OK);

	// A clone into a buffer shorter than the message is refused with the type error.
	EXPECT_THROW(clone->Clone(shortBuffer, sizeof(shortBuffer)), QuorvelTypeError);
}

TEST_F(StunPacketTest, DumpWritesEveryAttribute)
{
	TestLogSink sink;
	Bytes bytes = Rfc5769ResponseIPv4;
	auto packet = parse(bytes);

	packet->Dump(0);

	// length 80 = 20 + 0x3C (60) of attributes. The fingerprint is printed in decimal and the
	// integrity value in hex.
	const std::vector<std::string> expected {
		"X<ICE::StunPacket>",
		"X  length: 80 (buffer length: 80)",
		"X  method and class: Binding success response",
		"X  transaction id: 0xB7E7A701BC34D686FA87DFAE",
		"X  attributes length: 60",
		"X  <Attributes>",
		"X    software: \"test vector\"",
		"X    xor mapped address: IPv4 192.0.2.1:32853",
		"X    message integrity: 2b91f599fd9e90c38c7489f92af9ba53f06be7d7",
		"X    fingerprint: 3229437078",
		"X  </Attributes>",
		"X</ICE::StunPacket>",
	};

	EXPECT_EQ(sink.lines, expected);
}
