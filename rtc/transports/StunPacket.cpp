// Reads, checks, builds and authenticates STUN messages held in a buffer the caller supplies.
// Parse accepts a buffer only after IsStun passes, takes the class and method from the type bits,
// and then Validate checks the length field, walks the attributes, records the type, length and
// offset of each known one in the attributes list, and checks any FINGERPRINT. Factory writes a
// fresh header; the Add methods append attributes through StoreNewAttribute, which keeps the
// buffer length and the header's length field in step. Protect closes a packet with
// MESSAGE-INTEGRITY and FINGERPRINT, and the getters read values back at the recorded offsets.
#define QV_CLASS "RTC::ICE::StunPacket"

#include "rtc/transports/StunPacket.hpp"

#include <cstring>
#include <memory>
#include <netinet/in.h>

#include <openssl/crypto.h>

#include "worker/Logger.hpp"
#include "worker/utils/BigEndian.hpp"
#include "worker/utils/Crypto.hpp"
#include "worker/utils/IP.hpp"
#include "worker/utils/RoundUpTo4.hpp"

namespace RTC::ICE
{
	// Per-thread scratch space, so each thread encodes into its own copy; an attribute value is
	// built in AttributeFactoryBuffer and then copied into the packet by StoreNewAttribute.
	thread_local uint8_t StunResponseFactoryBuffer[StunFactoryBufferLength];
	thread_local uint8_t AttributeFactoryBuffer[StunFactoryBufferLength];

	namespace
	{
		// Bytes 4 to 7 of every STUN header, in the order IsStun compares them.
		constexpr uint8_t StunMagicCookieBytes[4] { 0x21, 0x12, 0xA4, 0x42 };
		// Family codes found in byte 1 of an XOR-MAPPED-ADDRESS value.
		constexpr uint8_t StunFamilyIPv4 { 0x01 };
		constexpr uint8_t StunFamilyIPv6 { 0x02 };
		// A value has 4 bytes of reserved byte, family and port, then the address: 4 + 4 = 8 for
		// IPv4 and 4 + 16 = 20 for IPv6.
		constexpr uint16_t StunXorMappedAddressIPv4Length { 8u };
		constexpr uint16_t StunXorMappedAddressIPv6Length { 20u };

		// Readable class for Dump; NOT_SET and any value outside the enum give "(unset)".
		const char* stunClassToString(StunPacket::Class klass)
		{
			switch (klass)
			{
				case StunPacket::Class::REQUEST:
					return "request";
				case StunPacket::Class::INDICATION:
					return "indication";
				case StunPacket::Class::SUCCESS_RESPONSE:
					return "success response";
				case StunPacket::Class::ERROR_RESPONSE:
					return "error response";
				case StunPacket::Class::NOT_SET:
					break;
			}

			return "(unset)";
		}

		// The value length rule a known type breaks, or null (unknown types break
		// none).
		const char* stunAttributeLengthViolation(uint16_t type, uint16_t len)
		{
			using AttributeType = StunPacket::AttributeType;

			// Types outside the enum match no case and fall through to null, so unknown attributes
			// may have any length.
			switch (static_cast<AttributeType>(type))
			{
				case AttributeType::USERNAME:
					return len > StunPacket::MaxUsernameLength
									 ? "Attribute USERNAME must be at most 513 bytes"
									 : nullptr;
				case AttributeType::MESSAGE_INTEGRITY:
					return len != StunPacket::MessageIntegrityLength
									 ? "Attribute MESSAGE-INTEGRITY must be 20 bytes length"
									 : nullptr;
				case AttributeType::ERROR_CODE:
					// The 4 fixed bytes are reserved, reserved, class and number; GetErrorCode
					// reads value[2], value[3] and the phrase from value + 4, and this bound keeps
					// those reads inside the value.
					return len < 4u ? "Attribute ERROR-CODE must be >= 4 bytes length" : nullptr;
				case AttributeType::XOR_MAPPED_ADDRESS:
					return len != StunXorMappedAddressIPv4Length && len != StunXorMappedAddressIPv6Length
									 ? "Attribute XOR_MAPPED_ADDRESS-CODE must be 8 or 20 bytes length"
									 : nullptr;
				case AttributeType::PRIORITY:
					return len != 4u ? "Attribute PRIORITY must be 4 bytes length" : nullptr;
				case AttributeType::USE_CANDIDATE:
					// USE-CANDIDATE is a flag with an empty value.
					return len != 0u ? "Attribute USE-CANDIDATE must be 0 bytes length" : nullptr;
				case AttributeType::SOFTWARE:
					return len > StunPacket::MaxSoftwareLength
									 ? "Attribute SOFTWARE must be at most 763 bytes length"
									 : nullptr;
				case AttributeType::FINGERPRINT:
					return len != 4u ? "Attribute FINGERPRINT must be 4 bytes length" : nullptr;
				case AttributeType::ICE_CONTROLLED:
					return len != 8u ? "Attribute ICE-CONTROLLED must be 8 bytes length" : nullptr;
				case AttributeType::ICE_CONTROLLING:
					return len != 8u ? "Attribute ICE-CONTROLLING must be 8 bytes length" : nullptr;
				case AttributeType::NOMINATION:
					return len != 4u ? "Attribute NOMINATION must be 4 bytes length" : nullptr;
			}

			return nullptr;
		}

		// Must list the same types as the switch above: ParseAttributes records only these, and
		// the getters can find only recorded attributes.
		bool stunAttributeTypeIsKnown(uint16_t type)
		{
			using AttributeType = StunPacket::AttributeType;

			switch (static_cast<AttributeType>(type))
			{
				case AttributeType::USERNAME:
				case AttributeType::MESSAGE_INTEGRITY:
				case AttributeType::ERROR_CODE:
				case AttributeType::XOR_MAPPED_ADDRESS:
				case AttributeType::PRIORITY:
				case AttributeType::USE_CANDIDATE:
				case AttributeType::SOFTWARE:
				case AttributeType::FINGERPRINT:
				case AttributeType::ICE_CONTROLLED:
				case AttributeType::ICE_CONTROLLING:
				case AttributeType::NOMINATION:
					return true;
			}

			return false;
		}
	} // namespace

	/* Static. */

	bool StunPacket::IsStun(const uint8_t* data, size_t len)
	{
		// A buffer counts as STUN when it holds a whole header, its first byte is 0, 1 or 2, and
		// bytes 4 to 7 equal the cookie; everything else is left to Validate.
		return len >= HeaderLength && data[0] <= 2u &&
					 std::memcmp(data + 4, StunMagicCookieBytes, sizeof(StunMagicCookieBytes)) == 0;
	}

	StunPacket* StunPacket::Parse(uint8_t* data, size_t len)
	{
		if (!IsStun(data, len))
		{
			LogWarnTag(ice, "not a STUN Packet");

			return nullptr;
		}

		// Held in a unique_ptr so that the packet is deleted when Validate fails and null is
		// returned.
		std::unique_ptr<StunPacket> packet(new StunPacket(data, len));

		// The constructor sets the length to the bare header; widening it to the whole buffer lets
		// Validate compare the length field with len - HeaderLength.
		packet->SetLength(len);
		// The class high bit is bit 0 of byte 0 and the low bit is bit 4 of byte 1. For example,
		// type bytes 0x01 0x01 give (1 << 1) | 0 = 2.
		packet->klass = static_cast<Class>((data[0] & 0x01u) << 1 | ((data[1] >> 4) & 0x01u));
		// Method bits M0 to M3 come from the low nibble of byte 1, M4 to M6 from its top three
		// bits, and M7 to M11 from bits 1 to 5 of byte 0. For bytes 0x01 0x01 this gives 1 | 0 | 0
		// = 1.
		packet->method = static_cast<Method>(
			(data[1] & 0x0Fu) | ((data[1] >> 5) << 4) | (((data[0] >> 1) & 0x1Fu) << 7));

		// Validate logs its own reason before failing.
		if (!packet->Validate())
		{
			return nullptr;
		}

		return packet.release();
	}

	// The caller owns the returned object; the capacity is checked before it is created, so a
	// short buffer throws without allocating anything.
	StunPacket* StunPacket::Factory(
		uint8_t* bytes, size_t capacity, Class klass, Method method, const uint8_t* transactionId)
	{
		if (capacity < HeaderLength)
		{
			ThrowTypeError("no space for fixed header");
		}

		auto* packet = new StunPacket(bytes, capacity);

		// The zeroed header makes the length field read 0 (no attributes yet) before
		// WriteMessageType fills bytes 0 and 1.
		std::memset(bytes, 0, HeaderLength);
		packet->klass = klass;
		packet->method = method;
		packet->WriteMessageType();
		// The cookie also serves as the first 4 bytes of the XOR mask for XOR-MAPPED-ADDRESS, so
		// it must be in place before that attribute is added.
		Utils::BigEndian::Write32(bytes, 4, MagicCookie);

		// Responses pass the request's id so that they match it; otherwise the 12 bytes are
		// random.
		if (transactionId)
		{
			std::memcpy(bytes + 8, transactionId, TransactionIdLength);
		}
		else
		{
			Utils::Crypto::WriteRandomBytes(bytes + 8, TransactionIdLength);
		}

		return packet;
	}

	StunPacket* StunPacket::Factory(uint8_t* bytes, size_t capacity, Class klass, Method method)
	{
		return Factory(bytes, capacity, klass, method, nullptr);
	}

	/* Instance methods. */

	StunPacket::StunPacket(uint8_t* bytes, size_t capacity) : Serializable(bytes, capacity)
	{
		// Every packet starts as a bare header; Parse widens the length afterwards and
		// StoreNewAttribute grows it.
		SetLength(HeaderLength);
	}

	void StunPacket::Dump(int indentation) const
	{
		const uint8_t* transactionId = GetTransactionId();
		// Two hex digits per byte plus the terminator; each snprintf of size 3 writes two digits
		// and a NUL, and the next iteration writes over that NUL.
		char transactionIdText[TransactionIdLength * 2u + 1u];

		for (size_t i = 0; i < TransactionIdLength; ++i)
		{
			std::snprintf(transactionIdText + i * 2u, 3u, "%02X", transactionId[i]);
		}

		LogDump(indentation, "<ICE::StunPacket>");
		LogDump(indentation, "  length: %zu (buffer length: %zu)", GetLength(), GetBufferLength());

		// BINDING is the only method named; any other method is printed as its numeric value.
		if (this->method == Method::BINDING)
		{
			LogDump(indentation, "  method and class: Binding %s", stunClassToString(this->klass));
		}
		else
		{
			LogDump(
				indentation, "  method & class: %s with unknown method %#.3x",
				stunClassToString(this->klass), static_cast<unsigned int>(this->method));
		}

		LogDump(indentation, "  transaction id: 0x%s", transactionIdText);
		LogDump(indentation, "  attributes length: %zu", GetLength() - HeaderLength);
		LogDump(indentation, "  <Attributes>");

		const int inner = indentation + 1;

		if (HasAttribute(AttributeType::USERNAME))
		{
			const std::string_view username = GetUsername();

			LogDump(inner, "  username: \"%.*s\"", static_cast<int>(username.size()), username.data());
		}

		if (HasAttribute(AttributeType::PRIORITY))
		{
			LogDump(inner, "  priority: %u", GetPriority());
		}

		if (HasAttribute(AttributeType::ICE_CONTROLLING))
		{
			LogDump(
				inner, "  ice controlling: %llu", static_cast<unsigned long long>(GetIceControlling()));
		}

		if (HasAttribute(AttributeType::ICE_CONTROLLED))
		{
			LogDump(inner, "  ice controlled: %llu", static_cast<unsigned long long>(GetIceControlled()));
		}

		if (HasAttribute(AttributeType::USE_CANDIDATE))
		{
			LogDump(inner, "  use candidate: yes");
		}

		if (HasAttribute(AttributeType::NOMINATION))
		{
			LogDump(inner, "  nomination: %u", GetNomination());
		}

		// %.*s with the stored length, because the value in the buffer is not NUL-terminated.
		if (const auto* software = FindAttribute(AttributeType::SOFTWARE))
		{
			LogDump(
				inner, "  software: \"%.*s\"", static_cast<int>(software->len),
				reinterpret_cast<const char*>(GetAttributeValue(*software)));
		}

		if (HasAttribute(AttributeType::XOR_MAPPED_ADDRESS))
		{
			struct sockaddr_storage storage;

			// Printed only when decoding succeeds; GetXorMappedAddress logs the reason when it
			// fails.
			if (GetXorMappedAddress(&storage))
			{
				int family;
				std::string ip;
				uint16_t port;

				Utils::IP::GetAddressInfo(
					reinterpret_cast<const struct sockaddr*>(&storage), family, ip, port);

				if (family == AF_INET)
				{
					LogDump(inner, "  xor mapped address: IPv4 %s:%hu", ip.c_str(), port);
				}
				else
				{
					LogDump(inner, "  xor mapped address: IPv6 [%s]:%hu", ip.c_str(), port);
				}
			}
		}

		if (HasAttribute(AttributeType::ERROR_CODE))
		{
			std::string_view reasonPhrase;
			const uint16_t errorCode = GetErrorCode(reasonPhrase);

			LogDump(
				inner, "  error code: %hu (reason phrase: \"%.*s\")", errorCode,
				static_cast<int>(reasonPhrase.size()), reasonPhrase.data());
		}

		// The value is printed as two lowercase hex digits per byte.
		if (const auto* messageIntegrity = FindAttribute(AttributeType::MESSAGE_INTEGRITY))
		{
			const uint8_t* value = GetAttributeValue(*messageIntegrity);
			char text[MessageIntegrityLength * 2u + 1u];

			for (size_t i = 0; i < MessageIntegrityLength; ++i)
			{
				std::snprintf(text + i * 2u, 3u, "%02x", value[i]);
			}

			LogDump(inner, "  message integrity: %s", text);
		}

		if (HasAttribute(AttributeType::FINGERPRINT))
		{
			LogDump(inner, "  fingerprint: %u", GetFingerprint());
		}

		LogDump(indentation, "  </Attributes>");
		LogDump(indentation, "</ICE::StunPacket>");
	}

	StunPacket* StunPacket::Clone(uint8_t* bytes, size_t capacity) const
	{
		auto* clone = new StunPacket(bytes, capacity);

		// Deletes the clone when the buffer is too short.
		CloneInto(clone);

		clone->klass = this->klass;
		clone->method = this->method;
		// Offsets are relative to the end of the header, so the copied list points at the same
		// attributes inside the new buffer.
		clone->attributes = this->attributes;

		return clone;
	}

	// The view points into the packet buffer and stays valid only while that buffer does; it is
	// empty both when USERNAME is absent and when its value is empty.
	std::string_view StunPacket::GetUsername() const
	{
		const auto* attribute = FindAttribute(AttributeType::USERNAME);

		if (!attribute)
		{
			return {};
		}

		return { reinterpret_cast<const char*>(GetAttributeValue(*attribute)), attribute->len };
	}

	// This and the getters below return 0 when the attribute is absent, which a real value of 0
	// cannot be told from; HasAttribute tells them apart. The length rules enforced on parse and
	// on store guarantee the 4 or 8 bytes read here.
	uint32_t StunPacket::GetPriority() const
	{
		const auto* attribute = FindAttribute(AttributeType::PRIORITY);

		return attribute ? Utils::BigEndian::Read32(GetAttributeValue(*attribute), 0) : 0u;
	}

	uint64_t StunPacket::GetIceControlling() const
	{
		const auto* attribute = FindAttribute(AttributeType::ICE_CONTROLLING);

		return attribute ? Utils::BigEndian::Read64(GetAttributeValue(*attribute), 0) : 0u;
	}

	uint64_t StunPacket::GetIceControlled() const
	{
		const auto* attribute = FindAttribute(AttributeType::ICE_CONTROLLED);

		return attribute ? Utils::BigEndian::Read64(GetAttributeValue(*attribute), 0) : 0u;
	}

	uint32_t StunPacket::GetNomination() const
	{
		const auto* attribute = FindAttribute(AttributeType::NOMINATION);

		return attribute ? Utils::BigEndian::Read32(GetAttributeValue(*attribute), 0) : 0u;
	}

	uint32_t StunPacket::GetFingerprint() const
	{
		const auto* attribute = FindAttribute(AttributeType::FINGERPRINT);

		return attribute ? Utils::BigEndian::Read32(GetAttributeValue(*attribute), 0) : 0u;
	}

	// The code is the low three bits of byte 2 times 100 plus byte 3; for example, 4 and 1 give
	// 401. When the attribute is absent, the result is 0 and the phrase is empty.
	uint16_t StunPacket::GetErrorCode(std::string_view& reasonPhrase) const
	{
		const auto* attribute = FindAttribute(AttributeType::ERROR_CODE);

		reasonPhrase = {};

		if (!attribute)
		{
			return 0u;
		}

		const uint8_t* value = GetAttributeValue(*attribute);

		reasonPhrase = { reinterpret_cast<const char*>(value + 4), attribute->len - 4u };

		return static_cast<uint16_t>((value[2] & 0x07u) * 100u + value[3]);
	}

	bool StunPacket::GetXorMappedAddress(struct sockaddr_storage* storage) const
	{
		// Zeroing first means that every false return leaves family 0 in the storage.
		std::memset(storage, 0, sizeof(*storage));

		const auto* attribute = FindAttribute(AttributeType::XOR_MAPPED_ADDRESS);

		if (!attribute)
		{
			return false;
		}

		const uint8_t* value = GetAttributeValue(*attribute);
		const uint8_t family = value[1];
		// The port is XOR-ed with the top 16 bits of the cookie.
		const uint16_t port =
			Utils::BigEndian::Read16(value, 2) ^ static_cast<uint16_t>(MagicCookie >> 16);

		// The family is checked first because the expected length depends on it.
		if (family != StunFamilyIPv4 && family != StunFamilyIPv6)
		{
			LogWarnTag(ice, "cannot get XOR_MAPPED_ADDRESS Attribute value, unknown family");

			return false;
		}

		const uint16_t expectedLength =
			family == StunFamilyIPv4 ? StunXorMappedAddressIPv4Length : StunXorMappedAddressIPv6Length;

		if (attribute->len != expectedLength)
		{
			LogWarnTag(
				ice, "cannot get XOR_MAPPED_ADDRESS Attribute value, length of the Attribute is not %zu",
				size_t { expectedLength });

			return false;
		}

		// The address is XOR-ed with the cookie and, for IPv6, the transaction id
		// after it: the 16 bytes from byte 4 of the header.
		const uint8_t* mask = GetBuffer() + 4;

		if (family == StunFamilyIPv4)
		{
			auto* addr = reinterpret_cast<struct sockaddr_in*>(storage);
			// s_addr holds the address in network order, the same order as the buffer, so a
			// byte-by-byte XOR needs no byte swap.
			auto* bytes = reinterpret_cast<uint8_t*>(&addr->sin_addr.s_addr);

			addr->sin_family = AF_INET;
			addr->sin_port = htons(port);

			for (size_t i = 0; i < 4u; ++i)
			{
				bytes[i] = value[4 + i] ^ mask[i];
			}
		}
		else
		{
			auto* addr = reinterpret_cast<struct sockaddr_in6*>(storage);

			addr->sin6_family = AF_INET6;
			addr->sin6_port = htons(port);

			for (size_t i = 0; i < 16u; ++i)
			{
				addr->sin6_addr.s6_addr[i] = value[4 + i] ^ mask[i];
			}
		}

		return true;
	}

	// USERNAME is refused above MaxUsernameLength. An empty name passes null with length 0,
	// because StoreNewAttribute asserts that data and length are empty together.
	void StunPacket::AddUsername(std::string_view username)
	{
		AssertNotProtected();

		if (username.size() > MaxUsernameLength)
		{
			ThrowTypeError("Attribute USERNAME must be at most %zu bytes", MaxUsernameLength);
		}

		StoreNewAttribute(
			AttributeType::USERNAME,
			username.empty() ? nullptr : reinterpret_cast<const uint8_t*>(username.data()),
			static_cast<uint16_t>(username.size()));
	}

	void StunPacket::AddPriority(uint32_t priority)
	{
		AssertNotProtected();

		// The value is encoded big-endian in the per-thread scratch buffer, then copied into the
		// packet.
		Utils::BigEndian::Write32(AttributeFactoryBuffer, 0, priority);
		StoreNewAttribute(AttributeType::PRIORITY, AttributeFactoryBuffer, 4u);
	}

	void StunPacket::AddIceControlling(uint64_t tieBreaker)
	{
		AssertNotProtected();

		Utils::BigEndian::Write64(AttributeFactoryBuffer, 0, tieBreaker);
		StoreNewAttribute(AttributeType::ICE_CONTROLLING, AttributeFactoryBuffer, 8u);
	}

	void StunPacket::AddIceControlled(uint64_t tieBreaker)
	{
		AssertNotProtected();

		Utils::BigEndian::Write64(AttributeFactoryBuffer, 0, tieBreaker);
		StoreNewAttribute(AttributeType::ICE_CONTROLLED, AttributeFactoryBuffer, 8u);
	}

	void StunPacket::AddUseCandidate()
	{
		AssertNotProtected();

		StoreNewAttribute(AttributeType::USE_CANDIDATE, nullptr, 0u);
	}

	void StunPacket::AddNomination(uint32_t nomination)
	{
		AssertNotProtected();

		Utils::BigEndian::Write32(AttributeFactoryBuffer, 0, nomination);
		StoreNewAttribute(AttributeType::NOMINATION, AttributeFactoryBuffer, 4u);
	}

	void StunPacket::AddSoftware(std::string_view software)
	{
		AssertNotProtected();

		if (software.size() > MaxSoftwareLength)
		{
			ThrowTypeError("Attribute SOFTWARE must be at most %zu bytes", MaxSoftwareLength);
		}

		StoreNewAttribute(
			AttributeType::SOFTWARE,
			software.empty() ? nullptr : reinterpret_cast<const uint8_t*>(software.data()),
			static_cast<uint16_t>(software.size()));
	}

	// The mask is read from this packet's own header, so the transaction id must be final before
	// this is called; GetXorMappedAddress applies the same XOR to undo it.
	void StunPacket::AddXorMappedAddress(const struct sockaddr* addr)
	{
		AssertNotProtected();

		const uint8_t* mask = GetBuffer() + 4;
		uint8_t* value = AttributeFactoryBuffer;

		value[0] = 0u;

		switch (addr->sa_family)
		{
			case AF_INET:
			{
				const auto* addr4 = reinterpret_cast<const struct sockaddr_in*>(addr);
				const auto* bytes = reinterpret_cast<const uint8_t*>(&addr4->sin_addr.s_addr);

				value[1] = StunFamilyIPv4;
				// ntohs gives the port in host order; it is XOR-ed there and then written back
				// big-endian.
				Utils::BigEndian::Write16(
					value, 2, ntohs(addr4->sin_port) ^ static_cast<uint16_t>(MagicCookie >> 16));

				for (size_t i = 0; i < 4u; ++i)
				{
					value[4 + i] = bytes[i] ^ mask[i];
				}

				StoreNewAttribute(AttributeType::XOR_MAPPED_ADDRESS, value, StunXorMappedAddressIPv4Length);

				break;
			}

			case AF_INET6:
			{
				const auto* addr6 = reinterpret_cast<const struct sockaddr_in6*>(addr);

				value[1] = StunFamilyIPv6;
				Utils::BigEndian::Write16(
					value, 2, ntohs(addr6->sin6_port) ^ static_cast<uint16_t>(MagicCookie >> 16));

				for (size_t i = 0; i < 16u; ++i)
				{
					value[4 + i] = addr6->sin6_addr.s6_addr[i] ^ mask[i];
				}

				StoreNewAttribute(AttributeType::XOR_MAPPED_ADDRESS, value, StunXorMappedAddressIPv6Length);

				break;
			}

			// Any other family throws, and nothing is stored.
			default:
			{
				ThrowTypeError("unknown IP family");
			}
		}
	}

	void StunPacket::AddErrorCode(uint16_t errorCode, std::string_view reasonPhrase)
	{
		AssertNotProtected();

		// A longer phrase would not fit in the value length field.
		if (reasonPhrase.size() > MaxReasonPhraseLength)
		{
			ThrowTypeError("reason phrase must be at most %zu bytes", MaxReasonPhraseLength);
		}

		uint8_t* value = AttributeFactoryBuffer;

		value[0] = 0u;
		value[1] = 0u;
		// The code is split into hundreds and remainder; for example, 487 gives 4 and 87, which
		// GetErrorCode joins back as 4 * 100 + 87.
		value[2] = static_cast<uint8_t>(errorCode / 100u);
		value[3] = static_cast<uint8_t>(errorCode % 100u);

		if (!reasonPhrase.empty())
		{
			std::memcpy(value + 4, reasonPhrase.data(), reasonPhrase.size());
		}

		StoreNewAttribute(
			AttributeType::ERROR_CODE, value, static_cast<uint16_t>(4u + reasonPhrase.size()));
	}

	void StunPacket::Protect(const std::string& password)
	{
		AssertNotProtected();

		const size_t currentLength = GetLength();

		// Room for MESSAGE-INTEGRITY (24) and FINGERPRINT (8); throws when short.
		SetLength(currentLength + 32u);
		// The first SetLength only probes the capacity; restoring the length leaves the packet
		// unchanged until the attributes are stored.
		SetLength(currentLength);

		// With an empty password, only FINGERPRINT is added.
		if (!password.empty())
		{
			// The HMAC covers a header whose length already counts the attribute.
			SetMessageLengthField(GetLength() - HeaderLength + 24u);

			const uint8_t* hmac =
				Utils::Crypto::GetHmacSha1(password.data(), password.size(), GetBuffer(), GetLength());

			StoreNewAttribute(
				AttributeType::MESSAGE_INTEGRITY, hmac, static_cast<uint16_t>(MessageIntegrityLength));
		}

		// Likewise the CRC covers a header that counts FINGERPRINT.
		SetMessageLengthField(GetLength() - HeaderLength + 8u);

		const uint32_t fingerprint = Utils::Crypto::GetCRC32(GetBuffer(), GetLength()) ^ FingerprintXor;

		Utils::BigEndian::Write32(AttributeFactoryBuffer, 0, fingerprint);
		StoreNewAttribute(AttributeType::FINGERPRINT, AttributeFactoryBuffer, 4u);
	}

	void StunPacket::Protect()
	{
		Protect(std::string());
	}

	// Attributes are always appended at the end; the recorded offset is relative to the end of the
	// header. A duplicate type throws, and so does a length that breaks the rule for its type.
	void StunPacket::StoreNewAttribute(AttributeType type, const uint8_t* data, uint16_t len)
	{
		Assert(
			(data == nullptr) == (len == 0u),
			"data and len must either both have a value or both be empty/zero");

		if (HasAttribute(type))
		{
			ThrowError(
				"cannot store new Attribute with type %hu, there is an Attribute with same type already in "
				"the map",
				static_cast<uint16_t>(type));
		}

		// The accessors rely on the lengths that parsing enforces.
		if (const char* violation = stunAttributeLengthViolation(static_cast<uint16_t>(type), len))
		{
			ThrowTypeError("%s", violation);
		}

		const size_t offset = GetLength() - HeaderLength;

		// Throws when the buffer is too short, before anything is written.
		SetLength(GetLength() + 4u + Utils::RoundUpTo4(len));
		// The length field counts all attribute bytes, padding included, so it always matches the
		// buffer length minus the header.
		SetMessageLengthField(GetLength() - HeaderLength);

		uint8_t* header = GetBuffer() + HeaderLength + offset;

		Utils::BigEndian::Write16(header, 0, static_cast<uint16_t>(type));
		Utils::BigEndian::Write16(header, 2, len);

		if (len > 0u)
		{
			std::memcpy(header + 4, data, len);
		}

		// Padding is zeroed so that the bytes covered by the HMAC and the CRC are fixed; for
		// example, a 5-byte value takes 4 + 8 = 12 bytes, 3 of them zero.
		std::memset(header + 4 + len, 0, Utils::RoundUpTo4(len) - len);

		this->attributes.push_back({ type, len, offset });
	}

	// Returns BAD_MESSAGE when needed parts are missing and UNAUTHORIZED when the username or the
	// HMAC does not match. Responses need only MESSAGE-INTEGRITY, while requests and indications
	// also need a non-empty fragment and USERNAME. The method briefly rewrites the header's length
	// field, hence it is not const.
	StunPacket::Authentication
	StunPacket::CheckAuthentication(const std::string& usernameFragment1, const std::string& password)
	{
		const auto* messageIntegrity = FindAttribute(AttributeType::MESSAGE_INTEGRITY);
		const bool hasFingerprint = HasAttribute(AttributeType::FINGERPRINT);

		switch (this->klass)
		{
			case Class::SUCCESS_RESPONSE:
			case Class::ERROR_RESPONSE:
			{
				if (!messageIntegrity)
				{
					LogWarnTag(
						ice, "cannot authenticate success response or error response, missing "
								 "MESSAGE-INTEGRITY Attribute");

					return Authentication::BAD_MESSAGE;
				}

				break;
			}

			case Class::REQUEST:
			case Class::INDICATION:
			{
				if (usernameFragment1.empty())
				{
					LogWarnTag(
						ice, "cannot authenticate request or indication, empty usernameFragment1 given");

					return Authentication::BAD_MESSAGE;
				}

				if (!HasAttribute(AttributeType::USERNAME))
				{
					LogWarnTag(ice, "cannot authenticate request or indication, missing USERNAME Attribute");

					return Authentication::BAD_MESSAGE;
				}

				if (!messageIntegrity)
				{
					LogWarnTag(
						ice, "cannot authenticate request or indication, missing MESSAGE-INTEGRITY Attribute");

					return Authentication::BAD_MESSAGE;
				}

				// USERNAME is "<local fragment>:<remote fragment>".
				const std::string_view username = GetUsername();
				const size_t fragmentLength = usernameFragment1.size();

				// For example, with fragment "abcd", "abcd:wxyz" passes, while "abcd", "abcdx:y"
				// and "abce:y" are rejected; the size test makes the index of the ':' stay in
				// range.
				if (
					username.size() <= fragmentLength || username[fragmentLength] != ':' ||
					username.compare(0, fragmentLength, usernameFragment1) != 0)
				{
					return Authentication::UNAUTHORIZED;
				}

				break;
			}

			default:
			{
				LogWarnTag(
					ice, "cannot authenticate STUN Packet, unknown STUN class %hu",
					static_cast<uint16_t>(this->klass));

				return Authentication::BAD_MESSAGE;
			}
		}

		// The HMAC was computed over a header whose length ended the message
		// after MESSAGE-INTEGRITY: FINGERPRINT, the only attribute allowed after
		// it, is taken out for the computation.
		if (hasFingerprint)
		{
			// FINGERPRINT takes 8 bytes (4-byte header and 4-byte value). Since it is the last
			// attribute, the field then ends right after MESSAGE-INTEGRITY, and the field is
			// restored below so that the buffer is left as received.
			SetMessageLengthField(GetLength() - HeaderLength - 8u);
		}

		// The HMAC input stops where MESSAGE-INTEGRITY begins.
		const uint8_t* computed = Utils::Crypto::GetHmacSha1(
			password.data(), password.size(), GetBuffer(), HeaderLength + messageIntegrity->offset);

		if (hasFingerprint)
		{
			SetMessageLengthField(GetLength() - HeaderLength);
		}

		// Constant time, so that the comparison tells nothing about the HMAC.
		if (CRYPTO_memcmp(computed, GetAttributeValue(*messageIntegrity), MessageIntegrityLength) != 0)
		{
			return Authentication::UNAUTHORIZED;
		}

		return Authentication::OK;
	}

	// With an empty fragment, requests and indications always get BAD_MESSAGE, so this overload
	// suits responses only.
	StunPacket::Authentication StunPacket::CheckAuthentication(const std::string& password)
	{
		return CheckAuthentication(std::string(), password);
	}

	// Throws unless this packet is a request; the response keeps its method and transaction id,
	// and the caller adds the attributes.
	StunPacket* StunPacket::CreateSuccessResponse(uint8_t* bytes, size_t capacity) const
	{
		if (this->klass != Class::REQUEST)
		{
			ThrowError("cannot create a success response, original STUN Packet is not a request");
		}

		return Factory(bytes, capacity, Class::SUCCESS_RESPONSE, this->method, GetTransactionId());
	}

	StunPacket* StunPacket::CreateErrorResponse(
		uint8_t* bytes, size_t capacity, uint16_t errorCode, std::string_view reasonPhrase) const
	{
		if (this->klass != Class::REQUEST)
		{
			ThrowError("cannot create an error response, original STUN Packet is not a request");
		}

		// Held in a unique_ptr so that the response is deleted if AddErrorCode throws.
		std::unique_ptr<StunPacket> response(
			Factory(bytes, capacity, Class::ERROR_RESPONSE, this->method, GetTransactionId()));

		response->AddErrorCode(errorCode, reasonPhrase);

		return response.release();
	}

	bool StunPacket::Validate()
	{
		const uint16_t messageLength = GetMessageLengthField();

		// The field must be a multiple of 4 and equal the bytes after the header; for example, a
		// 48-byte buffer with a 20-byte header needs a field of 28.
		if (messageLength % 4u != 0u || messageLength != GetLength() - HeaderLength)
		{
			LogWarnTag(
				ice,
				"invalid STUN Packet, message length field (%hu) does not match given buffer length or "
				"it's not multiple of 4 bytes",
				messageLength);

			return false;
		}

		if (!ParseAttributes())
		{
			LogWarnTag(rtp, "invalid STUN Packet, invalid Attributes");

			return false;
		}

		const auto* fingerprint = FindAttribute(AttributeType::FINGERPRINT);

		if (fingerprint)
		{
			// The CRC covers everything before FINGERPRINT, with the length field as received;
			// because FINGERPRINT is the last attribute, that field already counts it.
			const uint32_t computed =
				Utils::Crypto::GetCRC32(GetBuffer(), HeaderLength + fingerprint->offset) ^ FingerprintXor;

			if (computed != GetFingerprint())
			{
				LogWarnTag(
					ice, "invalid STUN Packet, computed fingerprint value does not match the value in the "
							 "FINGERPRINT Attribute");

				return false;
			}
		}

		return true;
	}

	// Walks type, length and value entries from the end of the header. Unknown types are skipped
	// but must still fit and obey the ordering rules. Known types are recorded, and a duplicate of
	// a known type fails the parse.
	bool StunPacket::ParseAttributes()
	{
		const uint8_t* data = GetBuffer();
		const size_t end = GetLength();
		size_t p = HeaderLength;

		// A tail shorter than an attribute header ends the loop and is caught by the p != end
		// check.
		while (p + 4u <= end)
		{
			const uint16_t type = Utils::BigEndian::Read16(data, p);
			const uint16_t len = Utils::BigEndian::Read16(data, p + 2u);

			if (p + 4u + len > end)
			{
				LogWarnTag(
					ice,
					"invalid STUN Packet, not enough space for the announced value of the Attribute with "
					"type %hu",
					type);

				return false;
			}

			if (HasAttribute(AttributeType::FINGERPRINT))
			{
				LogWarnTag(ice, "invalid STUN Packet, Attribute after FINGERPRINT is not allowed");

				return false;
			}

			if (
				HasAttribute(AttributeType::MESSAGE_INTEGRITY) &&
				type != static_cast<uint16_t>(AttributeType::FINGERPRINT))
			{
				LogWarnTag(
					ice, "invalid STUN Packet, Attribute after MESSAGE-INTEGRITY other than FINGERPRINT is "
							 "not allowed");

				return false;
			}

			if (const char* violation = stunAttributeLengthViolation(type, len))
			{
				LogWarnTag(ice, "invalid STUN Packet, %s", violation);

				return false;
			}

			if (
				stunAttributeTypeIsKnown(type) &&
				!StoreParsedAttribute(static_cast<AttributeType>(type), len, p - HeaderLength))
			{
				return false;
			}

			// Moves past the value and its padding; for example, len 5 advances p by 12. If the
			// padding runs past the end, p ends beyond end and the final check fails.
			p += 4u + Utils::RoundUpTo4(len);
		}

		if (p != end)
		{
			LogWarnTag(
				ice,
				"invalid STUN Packet, computed length of Attributes (%zu) does not match announced length "
				"(%zu)",
				p - HeaderLength, end - HeaderLength);

			return false;
		}

		return true;
	}

	bool StunPacket::StoreParsedAttribute(AttributeType type, uint16_t len, size_t offset)
	{
		if (HasAttribute(type))
		{
			LogWarnTag(
				ice,
				"cannot store parsed Attribute with type %hu, there is an Attribute with same type already "
				"in the map",
				static_cast<uint16_t>(type));

			return false;
		}

		this->attributes.push_back({ type, len, offset });

		return true;
	}

	void StunPacket::AssertNotProtected() const
	{
		if (IsProtected())
		{
			ThrowError("STUN Packet is protected");
		}
	}

	// Linear search, returning the first match; parsing and storing both reject duplicates, so
	// there is at most one.
	const StunPacket::Attribute* StunPacket::FindAttribute(AttributeType type) const
	{
		for (const auto& attribute : this->attributes)
		{
			if (attribute.type == type)
			{
				return &attribute;
			}
		}

		return nullptr;
	}

	uint16_t StunPacket::GetMessageLengthField() const
	{
		return Utils::BigEndian::Read16(GetBuffer(), 2);
	}

	// The value is cut to 16 bits; callers keep it within the buffer, whose length is already
	// checked.
	void StunPacket::SetMessageLengthField(size_t value)
	{
		Utils::BigEndian::Write16(GetBuffer(), 2, static_cast<uint16_t>(value));
	}

	// The inverse of the bit extraction in Parse. For example, class 2 and method 1 give byte 0 =
	// 1 and byte 1 = 1, i.e. 0x01 0x01.
	void StunPacket::WriteMessageType()
	{
		const auto klassValue = static_cast<uint16_t>(this->klass);
		const auto methodValue = static_cast<uint16_t>(this->method);
		uint8_t* data = GetBuffer();

		data[0] = static_cast<uint8_t>(((klassValue & 0x02u) >> 1) | ((methodValue & 0xF80u) >> 6));
		data[1] = static_cast<uint8_t>(
			((klassValue & 0x01u) << 4) | (methodValue & 0x0Fu) | ((methodValue & 0x70u) << 1));
	}
} // namespace RTC::ICE
