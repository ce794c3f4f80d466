#pragma once

// Datagrams a scanner or a broken peer sends to a media port: too short,
// RTP and RTCP whose header fields promise more than they carry, STUN that
// fails its checks, DTLS records where none belong, random bytes and the
// largest UDP payload. Every builder is deterministic.
//
//   const auto bytes = HostileTest::RtpCsrcOverflow();
//   socket.SendTo(port, bytes);

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/rtc/transports/IceTestHelpers.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"

namespace HostileTest
{
	using Bytes = std::vector<uint8_t>;

	// The largest payload of a UDP datagram over IPv4.
	constexpr size_t MaxUdpPayload { 65507u };

	inline void Put32(Bytes& bytes, size_t offset, uint32_t value)
	{
		for (size_t i { 0u }; i < 4u; ++i)
		{
			bytes[offset + i] = static_cast<uint8_t>(value >> (24u - 8u * i));
		}
	}

	// `len` bytes that look like the start of RTP (version 2, payload type 96)
	// but are shorter than its fixed header: none of STUN, RTCP, RTP and DTLS.
	inline Bytes Short(size_t len)
	{
		Bytes bytes(len, 0xEEu);

		bytes[0] = 0x80u;

		if (len > 1u)
		{
			bytes[1] = 0x60u;
		}

		return bytes;
	}

	// A receiver report of `len` (4 to 11) bytes whose length field announces
	// 1 KB.
	inline Bytes RtcpShortLying(size_t len)
	{
		Bytes bytes(len, 0x00u);

		bytes[0] = 0x80u;
		bytes[1] = 201u;
		bytes[2] = 0x00u;
		bytes[3] = 0xFFu;

		return bytes;
	}

	// A sender report whose length field says 100 words in 28 bytes.
	inline Bytes RtcpFirstLies()
	{
		Bytes bytes(28u, 0x11u);

		bytes[0] = 0x80u;
		bytes[1] = 200u;
		bytes[2] = 0x00u;
		bytes[3] = 100u;

		return bytes;
	}

	// A valid empty receiver report followed by an SDES whose length field
	// runs past the end of the datagram.
	inline Bytes RtcpSecondLies(uint32_t senderSsrc)
	{
		Bytes bytes = PlainTest::RtcpReceiverReport(senderSsrc);
		const Bytes sdes { 0x81u, 202u, 0x00u, 0x32u, 0x00u, 0x00u, 0x00u, 0x01u };

		bytes.insert(bytes.end(), sdes.begin(), sdes.end());

		return bytes;
	}

	// CSRC count 15 in a 20-byte packet: the list would need 60 bytes.
	inline Bytes RtpCsrcOverflow(uint32_t ssrc)
	{
		Bytes bytes = PlainTest::RtpPacket(96u, 1u, 1u, ssrc, 8u);

		bytes[0] = 0x8Fu;

		return bytes;
	}

	// A header extension of 0xFFFF words in a 24-byte packet.
	inline Bytes RtpExtensionPastEnd(uint32_t ssrc)
	{
		Bytes bytes = PlainTest::RtpPacket(96u, 2u, 2u, ssrc, 12u);

		bytes[0] = 0x90u;
		bytes[12] = 0xBEu;
		bytes[13] = 0xDEu;
		bytes[14] = 0xFFu;
		bytes[15] = 0xFFu;

		return bytes;
	}

	// 200 bytes of padding announced in a packet with 8 bytes of payload.
	inline Bytes RtpPaddingPastPayload(uint32_t ssrc, uint16_t seq = 3u)
	{
		Bytes bytes = PlainTest::RtpPacket(96u, seq, 3u, ssrc, 8u);

		bytes[0] = 0xA0u;
		bytes.back() = 200u;

		return bytes;
	}

	// A well-formed packet with every field at its top: padding, extension,
	// 15 CSRCs, marker, payload type 127, sequence number 65535, timestamp
	// 2^32 - 1; `payloadLen` bytes of payload then 4 of padding.
	inline Bytes RtpAtTheLimits(uint32_t ssrc, size_t payloadLen = 10u)
	{
		Bytes bytes = PlainTest::RtpPacket(127u, 0xFFFFu, 0xFFFFFFFFu, ssrc, 0u);

		bytes[0] = 0xBFu;
		bytes[1] = 0xFFu;

		for (uint32_t csrc { 1u }; csrc <= 15u; ++csrc)
		{
			bytes.resize(bytes.size() + 4u);
			Put32(bytes, bytes.size() - 4u, 0xFFFFFF00u + csrc);
		}

		// One-byte extension block of one word: element id 1, one byte, padding.
		const Bytes extension { 0xBEu, 0xDEu, 0x00u, 0x01u, 0x10u, 0xAAu, 0x00u, 0x00u };

		bytes.insert(bytes.end(), extension.begin(), extension.end());
		bytes.resize(bytes.size() + payloadLen, 0x5Au);
		bytes.insert(bytes.end(), { 0x00u, 0x00u, 0x00u, 0x04u });

		return bytes;
	}

	// The longest well-formed RTP packet a UDP datagram holds.
	inline Bytes RtpMaxSize(uint32_t ssrc)
	{
		return PlainTest::RtpPacket(96u, 7u, 7u, ssrc, MaxUdpPayload - 12u);
	}

	// A Binding request of the given user whose MESSAGE-INTEGRITY was made with
	// the wrong password.
	inline Bytes StunBadIntegrity(const std::string& username)
	{
		IceTest::Request request;

		request.username = username;
		request.password = "not-the-password";

		return IceTest::build(request);
	}

	// A Binding request whose FINGERPRINT does not match its bytes.
	inline Bytes StunBadFingerprint(const std::string& username, const std::string& password)
	{
		IceTest::Request request;

		request.username = username;
		request.password = password;

		Bytes bytes = IceTest::build(request);

		bytes.back() ^= 0xFFu;

		return bytes;
	}

	// A STUN message of another kind than a Binding request: an indication of
	// the given user, a success response, or a request of an unknown method
	// (Allocate, 0x003). None carries the right MESSAGE-INTEGRITY.
	inline Bytes
	StunOfKind(RTC::ICE::StunPacket::Class klass, uint16_t method, const std::string& username = "")
	{
		IceTest::Request request;

		request.klass = klass;
		request.method = method;
		request.username = username;
		request.password = "not-the-password";

		return IceTest::build(request);
	}

	// A Binding request whose message length field says 4 bytes more than it
	// has.
	inline Bytes StunLengthLies(const std::string& username)
	{
		Bytes bytes = StunBadIntegrity(username);

		bytes[3] = static_cast<uint8_t>(bytes[3] + 4u);

		return bytes;
	}

	// A DTLS 1.2 record header (RFC 6347 section 4.1) and `bodyLen` bytes.
	inline Bytes DtlsRecord(uint8_t contentType, uint16_t epoch, size_t bodyLen, uint8_t fill)
	{
		Bytes bytes(13u + bodyLen, fill);

		bytes[0] = contentType;
		bytes[1] = 0xFEu;
		bytes[2] = 0xFDu;
		bytes[3] = static_cast<uint8_t>(epoch >> 8);
		bytes[4] = static_cast<uint8_t>(epoch);
		std::fill(bytes.begin() + 5, bytes.begin() + 11, 0x00u);
		bytes[10] = 0x42u;
		bytes[11] = static_cast<uint8_t>(bodyLen >> 8);
		bytes[12] = static_cast<uint8_t>(bodyLen);

		return bytes;
	}

	// A ClientHello-shaped handshake record of epoch 0 with a garbage body.
	inline Bytes DtlsHelloGarbage()
	{
		Bytes bytes = DtlsRecord(22u, 0u, 60u, 0x33u);

		bytes[13] = 1u;

		return bytes;
	}

	// Application data of epoch 1 that no key protected.
	inline Bytes DtlsForgedApplicationData()
	{
		return DtlsRecord(23u, 1u, 48u, 0x77u);
	}

	// An alert of epoch 0 in clear.
	inline Bytes DtlsClearAlert()
	{
		Bytes bytes = DtlsRecord(21u, 0u, 2u, 0x00u);

		bytes[13] = 2u;
		bytes[14] = 40u;

		return bytes;
	}

	// The largest record a UDP datagram holds: application data of epoch 1.
	inline Bytes DtlsLargest()
	{
		return DtlsRecord(23u, 1u, MaxUdpPayload - 13u, 0x99u);
	}

	// Application data of epoch 1 whose length field announces 64 KB in 20
	// bytes.
	inline Bytes DtlsLengthLies()
	{
		Bytes bytes = DtlsRecord(23u, 1u, 20u, 0x55u);

		bytes[11] = 0xFFu;
		bytes[12] = 0xFFu;

		return bytes;
	}

	// An SCTP common header between ports 5000 and 5000 with a wrong checksum
	// and a chunk of garbage.
	inline Bytes SctpGarbage()
	{
		Bytes bytes(28u, 0xC3u);

		bytes[0] = 0x13u;
		bytes[1] = 0x88u;
		bytes[2] = 0x13u;
		bytes[3] = 0x88u;

		return bytes;
	}

	// `len` pseudo-random bytes whose first byte (64 to 127) makes them none of
	// STUN, RTCP, RTP, DTLS and SCTP.
	inline Bytes Random(size_t len, uint32_t seed)
	{
		std::mt19937 generator(seed);
		std::uniform_int_distribution<int> byte(0, 255);
		Bytes bytes(len);

		for (auto& value : bytes)
		{
			value = static_cast<uint8_t>(byte(generator));
		}

		bytes[0] = static_cast<uint8_t>(0x40u | (bytes[0] & 0x3Fu));

		return bytes;
	}
} // namespace HostileTest
