/*
 * Provides the harness in which association tests drive two in-memory associations against each
 * other and build SCTP traffic by hand. makeOptions gives both ends the same fixed limits and
 * timers, differing only in swapped ports. Each Association reports to a RecordingListener, which
 * turns callbacks into strings and stores outgoing datagrams. Pair::Pump moves those stored
 * datagrams into the opposite association until both queues are empty, checking state consistency
 * after each delivery. PacketBuilder, startParameter and startErrorCause append chunks, parameters
 * and causes in place in a fixed buffer; Build copies the bytes out, and parse reads them back.
 */
#pragma once

// Helpers of the built-in SCTP association tests: options, a recording
// listener, packets built in place, and two associations wired together in
// memory.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/sctp/association/Association.hpp"
#include "rtc/sctp/association/AssociationListener.hpp"
#include "rtc/sctp/association/SctpOptions.hpp"
#include "rtc/sctp/packet/Packet.hpp"
#include "rtc/sctp/packet/chunks/CookieEchoChunk.hpp"

namespace AssociationTest
{
	using namespace RTC::SCTP;
	using Bytes = std::vector<uint8_t>;

	constexpr uint16_t PortA { 5000u };
	constexpr uint16_t PortB { 5001u };

	// The default ports describe a packet from A to B; Pair swaps them for B's options. Partial
	// reliability, message interleaving and zero checksum are all off.
	inline SctpOptions makeOptions(uint16_t sourcePort = PortA, uint16_t destinationPort = PortB)
	{
		SctpOptions options {};

		options.sourcePort                     = sourcePort;
		options.destinationPort                = destinationPort;
		options.outboundStreams                = 10u;
		options.inboundStreams                 = 20u;
		options.maxSendMessageSize             = 1000u;
		options.advertisedReceiverWindowCredit = 65536u;
		options.sendBufferSize                 = 100000u;
		options.sctpBufferedAmount             = 0u;
		options.maxRttMs                       = 60000u;
		options.initialRtoMs                   = 1000u;
		options.minRtoMs                       = 100u;
		options.maxRtoMs                       = 60000u;
		options.t1InitTimeoutMs                = 1000u;
		options.t1CookieTimeoutMs              = 1000u;
		options.t2ShutdownTimeoutMs            = 1000u;
		options.maxBackoffTimeoutMs            = 5000u;
		options.delayedAckMaxTimeoutMs         = 200u;
		options.minRttVarianceMs               = 0u;
		options.maxRetransmissions             = 4u;
		options.maxInitRetransmissions         = 3u;
		options.enablePartialReliability       = false;
		options.enableMessageInterleaving      = false;
		options.zeroChecksumAlternateErrorDetectionMethod =
			ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod::NONE;

		return options;
	}

	// Formats as name, integer kind in parentheses, then the message; for example "failed", a kind
	// of 3 and "x" give "failed(3): x".
	inline std::string event(const char* name, Types::ErrorKind kind, std::string_view message)
	{
		return std::string(name) + "(" + std::to_string(static_cast<int>(kind)) + "): " +
		       std::string(message);
	}

	// Records what reaches the user, in order; sent datagrams are kept apart.
	class RecordingListener : public AssociationListener
	{
	public:
		// The datagram is copied into sent before onSendData runs, so the hook already sees it
		// there. Returning sendResult lets a test make the send report failure.
		bool OnAssociationSendData(const uint8_t* data, size_t len) override
		{
			this->sent.emplace_back(data, data + len);

			if (this->onSendData)
			{
				this->onSendData();
			}

			return this->sendResult;
		}
		void OnAssociationConnecting() override { this->events.emplace_back("connecting"); }
		void OnAssociationConnected() override { this->events.emplace_back("connected"); }
		void OnAssociationFailed(Types::ErrorKind kind, std::string_view message) override
		{
			this->events.push_back(event("failed", kind, message));
		}
		void OnAssociationClosed(Types::ErrorKind kind, std::string_view message) override
		{
			this->events.push_back(event("closed", kind, message));
		}
		void OnAssociationRestarted() override { this->events.emplace_back("restarted"); }
		void OnAssociationError(Types::ErrorKind kind, std::string_view message) override
		{
			this->events.push_back(event("error", kind, message));
		}
		// Only the payload size is kept; a 5-byte message becomes "message 5".
		void OnAssociationMessageReceived(Message message) override
		{
			this->events.push_back("message " + std::to_string(message.GetPayload().size()));
		}
		void OnAssociationStreamsResetPerformed(std::span<const uint16_t> ids) override
		{
			this->events.push_back("reset performed " + std::to_string(ids.size()));
		}
		void OnAssociationStreamsResetFailed(std::span<const uint16_t> ids, std::string_view message) override
		{
			this->events.push_back(
				"reset failed " + std::to_string(ids.size()) + ": " + std::string(message));
		}
		void OnAssociationInboundStreamsReset(std::span<const uint16_t> ids) override
		{
			this->events.push_back("inbound reset " + std::to_string(ids.size()));
		}
		void OnAssociationStreamBufferedAmountLow(uint16_t streamId) override
		{
			this->events.push_back("buffered amount low " + std::to_string(streamId));
		}
		void OnAssociationTotalBufferedAmountLow() override
		{
			this->events.emplace_back("total buffered amount low");
		}

		// Both Take methods hand back what has accumulated and leave the member empty, so the next
		// call yields only newer entries.
		std::vector<std::string> TakeEvents() { return std::exchange(this->events, {}); }
		std::vector<Bytes> TakeSent() { return std::exchange(this->sent, {}); }

	public:
		std::vector<std::string> events;
		std::vector<Bytes> sent;
		std::function<void()> onSendData;
		bool sendResult { true };
	};

	// A packet parsed over its own copy of the bytes; null when they do not parse.
	class Parsed
	{
	public:
		// bytes is declared before packet, so it is filled first and Parse reads this object's own
		// copy, which lives as long as the Parsed does.
		explicit Parsed(Bytes data)
				: bytes(std::move(data)), packet(Packet::Parse(this->bytes.data(), this->bytes.size()))
		{
		}

		Packet* operator->() const { return this->packet.get(); }
		Packet* get() const { return this->packet.get(); }
		explicit operator bool() const { return this->packet != nullptr; }
		bool operator==(std::nullptr_t) const { return this->packet == nullptr; }

	private:
		Bytes bytes;
		std::unique_ptr<Packet> packet;
	};

	inline Parsed parse(const Bytes& bytes)
	{
		return Parsed(bytes);
	}

	// On bytes that do not parse or hold no chunk, a test failure is recorded and DATA is returned
	// so the caller still gets a value.
	inline Chunk::ChunkType firstChunkType(const Bytes& bytes)
	{
		auto packet = parse(bytes);

		EXPECT_TRUE(packet && packet->GetChunksCount() > 0u);

		return packet && packet->GetChunksCount() > 0u ? packet->GetChunkAt(0u)->GetType()
		                                                : Chunk::ChunkType::DATA;
	}

	// Builds one packet in place in its own storage.
	class PacketBuilder
	{
	public:
		// The 4096-byte storage is declared before packet, so it exists when Factory writes the
		// header into it; everything built later must fit in that capacity.
		explicit PacketBuilder(uint32_t verificationTag, uint16_t sourcePort = PortA, uint16_t destinationPort = PortB)
				: storage(4096u), packet(Packet::Factory(storage.data(), storage.size()))
		{
			this->packet->SetSourcePort(sourcePort);
			this->packet->SetDestinationPort(destinationPort);
			this->packet->SetVerificationTag(verificationTag);
		}

		template<typename C>
		C* Chunk()
		{
			// The chunk is created right after the packet's current length, with only the
			// remaining capacity. HandleInPlaceChunk registers it with the packet; callers then
			// fill it and call Consolidate, as cookieEcho does.
			auto* chunk = C::Factory(
				this->packet->GetBuffer() + this->packet->GetLength(),
				this->packet->GetBufferLength() - this->packet->GetLength());

			this->packet->HandleInPlaceChunk(chunk);

			return chunk;
		}

		// A chunk of any type byte, whose whole value is `valueLength` bytes of 0xAB.
		void RawChunk(uint8_t type, uint8_t flags, size_t valueLength)
		{
			// The length field counts header and value but not padding. For example, valueLength 5
			// gives length 9, and the resize pads the chunk to 12 with zero bytes.
			Bytes chunk(4u + valueLength, 0xABu);

			chunk[0] = type;
			chunk[1] = flags;
			chunk[2] = static_cast<uint8_t>((chunk.size() >> 8) & 0xFFu);
			chunk[3] = static_cast<uint8_t>(chunk.size() & 0xFFu);
			chunk.resize((chunk.size() + 3u) & ~size_t { 3u }, 0u);
			// Raw chunks never enter the Packet object; they are appended only in Build, so they
			// always follow every chunk made through Chunk.
			this->raw.insert(this->raw.end(), chunk.begin(), chunk.end());
		}

		Bytes Build() const
		{
			// Only the packet's own length is copied, and that length does not include the raw
			// chunks appended after it.
			Bytes bytes(this->packet->GetBuffer(), this->packet->GetBuffer() + this->packet->GetLength());

			bytes.insert(bytes.end(), this->raw.begin(), this->raw.end());

			return bytes;
		}

		RTC::SCTP::Packet& Get() { return *this->packet; }

	private:
		Bytes storage;
		std::unique_ptr<Packet> packet;
		Bytes raw;
	};

	// Uses the same append-at-end scheme as PacketBuilder::Chunk, one level down: the parameter
	// starts at the chunk's current length and uses the chunk's remaining buffer.
	template<typename T>
	T* startParameter(Chunk* chunk)
	{
		auto* parameter = T::Factory(
			chunk->GetBuffer() + chunk->GetLength(), chunk->GetBufferLength() - chunk->GetLength());

		chunk->HandleInPlaceParameter(parameter);

		return parameter;
	}

	template<typename T>
	T* startErrorCause(Chunk* chunk)
	{
		auto* cause = T::Factory(
			chunk->GetBuffer() + chunk->GetLength(), chunk->GetBufferLength() - chunk->GetLength());

		chunk->HandleInPlaceErrorCause(cause);

		return cause;
	}

	inline Bytes cookieEcho(uint32_t verificationTag, const uint8_t* cookie, size_t cookieLength,
	                        uint16_t sourcePort = PortA, uint16_t destinationPort = PortB)
	{
		PacketBuilder builder(verificationTag, sourcePort, destinationPort);
		auto* chunk = builder.Chunk<CookieEchoChunk>();

		// The cookie length is narrowed to 16 bits here.
		chunk->SetCookie(cookie, static_cast<uint16_t>(cookieLength));
		chunk->Consolidate();

		return builder.Build();
	}

	// Two associations whose datagrams are queued and pumped into each other.
	// A is the client (options with A's ports), B the server.
	class Pair
	{
	public:
		// listenerA and listenerB are declared before a and b, so they are constructed first and
		// the associations receive pointers to built listeners. Destruction runs in reverse, so
		// the associations are destroyed before the listeners.
		explicit Pair(SctpOptions optionsA = makeOptions(PortA, PortB), SctpOptions optionsB = makeOptions(PortB, PortA))
				: a(std::make_unique<Association>(optionsA, &this->listenerA)),
					b(std::make_unique<Association>(optionsB, &this->listenerB))
		{
		}

		// Delivers queued datagrams both ways until none is left; returns the
		// datagrams delivered.
		size_t Pump()
		{
			size_t delivered { 0u };

			// Delivering to B queues B's replies, and the second loop takes them in the same
			// round. Replies A makes then wait for the next round, which is why the outer loop
			// repeats until a round leaves both queues empty.
			while (!this->listenerA.sent.empty() || !this->listenerB.sent.empty())
			{
				for (const auto& bytes : this->listenerA.TakeSent())
				{
					this->b->ReceiveSctpData(bytes.data(), bytes.size());
					CheckConsistency();
					++delivered;
				}

				for (const auto& bytes : this->listenerB.TakeSent())
				{
					this->a->ReceiveSctpData(bytes.data(), bytes.size());
					CheckConsistency();
					++delivered;
				}
			}

			return delivered;
		}

		// The association never sends COOKIE-ECHO: once A waits in
		// COOKIE_ECHOED, the test sends it on A's behalf with A's cookie.
		Bytes CookieEchoOfA() const
		{
			// The echo carries A's remote verification tag, so B checks it against its own local
			// tag.
			const auto* tcb = this->a->GetTransmissionControlBlock();

			EXPECT_NE(tcb, nullptr);
			EXPECT_TRUE(tcb && tcb->GetRemoteStateCookie());

			const auto& cookie = *tcb->GetRemoteStateCookie();

			return cookieEcho(tcb->GetRemoteVerificationTag(), cookie.data(), cookie.size());
		}

		void Connect()
		{
			// Connect queues A's INIT, and Pump runs the exchange until A waits in COOKIE_ECHOED.
			// A failing ASSERT_EQ returns from this void function at once.
			this->a->Connect();
			Pump();
			ASSERT_EQ(this->a->GetInternalState(), Association::State::COOKIE_ECHOED);

			const Bytes echo = CookieEchoOfA();

			// The echo goes straight into B instead of through listenerA.sent; the following Pump
			// carries B's reply back to A.
			this->b->ReceiveSctpData(echo.data(), echo.size());
			CheckConsistency();
			Pump();
			ASSERT_EQ(this->a->GetInternalState(), Association::State::ESTABLISHED);
			ASSERT_EQ(this->b->GetInternalState(), Association::State::ESTABLISHED);
		}

		void CheckConsistency() const
		{
			// Runs after every single delivery, so a broken invariant is reported at the datagram
			// that caused it.
			this->a->AssertStateIsConsistent();
			this->b->AssertStateIsConsistent();
		}

	public:
		RecordingListener listenerA;
		RecordingListener listenerB;
		std::unique_ptr<Association> a;
		std::unique_ptr<Association> b;
	};
} // namespace AssociationTest
