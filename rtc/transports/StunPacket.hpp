#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/socket.h>

#include <absl/container/inlined_vector.h>

#include "worker/utils/Serializable.hpp"

namespace RTC::ICE
{
	// Room for any STUN message the worker builds: every response is built here,
	// sent and deleted before the next one (one per thread).
	inline constexpr size_t StunFactoryBufferLength { 65536u };

	extern thread_local uint8_t StunResponseFactoryBuffer[StunFactoryBufferLength];
	// Scratch space where an Add operation composes an attribute value before it
	// is copied into the packet, so that building allocates nothing.
	extern thread_local uint8_t AttributeFactoryBuffer[StunFactoryBufferLength];

	// A STUN message (RFC 5389 framing, the ICE attributes of RFC 8445 and
	// NOMINATION) over a buffer it does not own: received messages are parsed in
	// place, responses are built in place. Only Binding and short-term
	// credentials exist.
	class StunPacket : public RTC::Serializable
	{
	public:
		static constexpr size_t HeaderLength { 20u };
		static constexpr size_t TransactionIdLength { 12u };
		static constexpr uint32_t MagicCookie { 0x2112A442u };
		// RFC 5389 section 15.5.
		static constexpr uint32_t FingerprintXor { 0x5354554Eu };
		// RFC 5389 section 15.3 allows 513 bytes of USERNAME (not 512).
		static constexpr size_t MaxUsernameLength { 513u };
		// RFC 5389 section 15.10: fewer than 128 characters of up to 6 bytes.
		static constexpr size_t MaxSoftwareLength { 763u };
		static constexpr size_t MessageIntegrityLength { 20u };
		// What the value length field can describe of a reason phrase.
		static constexpr size_t MaxReasonPhraseLength { 65531u };

		enum class Class : uint8_t
		{
			REQUEST = 0,
			INDICATION = 1,
			SUCCESS_RESPONSE = 2,
			ERROR_RESPONSE = 3,
			NOT_SET = 255
		};

		enum class Method : uint16_t
		{
			BINDING = 1,
			NOT_SET = 255
		};

		enum class AttributeType : uint16_t
		{
			USERNAME = 0x0006,
			MESSAGE_INTEGRITY = 0x0008,
			ERROR_CODE = 0x0009,
			XOR_MAPPED_ADDRESS = 0x0020,
			PRIORITY = 0x0024,
			USE_CANDIDATE = 0x0025,
			SOFTWARE = 0x8022,
			FINGERPRINT = 0x8028,
			ICE_CONTROLLED = 0x8029,
			ICE_CONTROLLING = 0x802A,
			NOMINATION = 0xC001
		};

		enum class Authentication : uint8_t
		{
			OK = 0,
			UNAUTHORIZED = 1,
			BAD_MESSAGE = 2
		};

		// One stored attribute: its 4-byte header sits `offset` bytes after the
		// fixed header, so offsets survive a copy to another buffer.
		struct Attribute
		{
			AttributeType type;
			uint16_t len;
			size_t offset;
		};

	public:
		// Only the header is looked at (RFC 7983 demultiplexing).
		static bool IsStun(const uint8_t* data, size_t len);
		// Null (with a warning) unless the bytes are a valid message. The bytes
		// stay the caller's; CheckAuthentication briefly rewrites the header.
		static StunPacket* Parse(uint8_t* data, size_t len);
		// An empty message of the given class and method; a null transaction id
		// draws a random one.
		static StunPacket* Factory(
			uint8_t* bytes, size_t capacity, Class klass, Method method, const uint8_t* transactionId);
		static StunPacket* Factory(uint8_t* bytes, size_t capacity, Class klass, Method method);

	public:
		StunPacket(uint8_t* bytes, size_t capacity);
		~StunPacket() override = default;

	public:
		void Dump(int indentation) const override;
		StunPacket* Clone(uint8_t* bytes, size_t capacity) const override;

	public:
		Class GetClass() const { return this->klass; }
		Method GetMethod() const { return this->method; }
		const uint8_t* GetTransactionId() const { return GetBuffer() + 8; }
		bool HasAttribute(AttributeType type) const { return FindAttribute(type) != nullptr; }
		// Views into the packet's buffer, empty when absent.
		std::string_view GetUsername() const;
		uint32_t GetPriority() const;
		uint64_t GetIceControlling() const;
		uint64_t GetIceControlled() const;
		uint32_t GetNomination() const;
		uint32_t GetFingerprint() const;
		// Class x 100 + number, 0 when absent.
		uint16_t GetErrorCode(std::string_view& reasonPhrase) const;
		bool GetXorMappedAddress(struct sockaddr_storage* storage) const;
		bool IsProtected() const
		{
			return HasAttribute(AttributeType::MESSAGE_INTEGRITY) ||
						 HasAttribute(AttributeType::FINGERPRINT);
		}

	public:
		void AddUsername(std::string_view username);
		void AddPriority(uint32_t priority);
		void AddIceControlling(uint64_t tieBreaker);
		void AddIceControlled(uint64_t tieBreaker);
		void AddUseCandidate();
		void AddNomination(uint32_t nomination);
		void AddSoftware(std::string_view software);
		void AddXorMappedAddress(const struct sockaddr* addr);
		void AddErrorCode(uint16_t errorCode, std::string_view reasonPhrase);
		// MESSAGE-INTEGRITY (when a password is given), then FINGERPRINT. Nothing
		// can be added afterwards.
		void Protect(const std::string& password);
		void Protect();
		void StoreNewAttribute(AttributeType type, const uint8_t* data, uint16_t len);

	public:
		Authentication
		CheckAuthentication(const std::string& usernameFragment1, const std::string& password);
		// For responses, which carry no USERNAME.
		Authentication CheckAuthentication(const std::string& password);
		StunPacket* CreateSuccessResponse(uint8_t* bytes, size_t capacity) const;
		StunPacket* CreateErrorResponse(
			uint8_t* bytes, size_t capacity, uint16_t errorCode, std::string_view reasonPhrase) const;

	private:
		bool Validate();
		bool ParseAttributes();
		bool StoreParsedAttribute(AttributeType type, uint16_t len, size_t offset);
		void AssertNotProtected() const;
		const Attribute* FindAttribute(AttributeType type) const;
		const uint8_t* GetAttributeValue(const Attribute& attribute) const
		{
			return GetBuffer() + HeaderLength + attribute.offset + 4u;
		}
		uint16_t GetMessageLengthField() const;
		void SetMessageLengthField(size_t value);
		void WriteMessageType();

	private:
		Class klass { Class::NOT_SET };
		Method method { Method::NOT_SET };
		// Each known type at most once, so it never outgrows its inline room.
		absl::InlinedVector<Attribute, 11> attributes;
	};
} // namespace RTC::ICE
