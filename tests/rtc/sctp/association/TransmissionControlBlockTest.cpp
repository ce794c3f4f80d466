/*
 * Tests a TransmissionControlBlock built by MakeTcb from fixed numbers and negotiated
 * capabilities: its T3-rtx and delayed-ack timers driven by RTT samples, packet creation with tags
 * and checksum, and its remote cookie store, plus PacketSender used on its own. The fixture owns
 * the options, a RecordingListener that receives each sent datagram and a CountingSenderListener.
 * PacketSender is built from both listeners, so it has to be declared after them. Member
 * initialisation follows declaration order.
 */
#include "rtc/sctp/association/TransmissionControlBlock.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/sctp/association/AssociationDeferredListener.hpp"
#include "rtc/sctp/association/PacketSender.hpp"
#include "rtc/sctp/packet/chunks/CookieAckChunk.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLoop.hpp"
#include "tests/rtc/sctp/association/AssociationTestHelpers.hpp"

using namespace AssociationTest;

namespace
{
	// Keeps every reported packet pointer and send result in call order, so tests compare them as
	// whole vectors.
	struct CountingSenderListener : PacketSender::Listener
	{
		void OnPacketSenderPacketSent(PacketSender* /*sender*/, const Packet* packet, bool sent) override
		{
			this->packets.push_back(packet);
			this->results.push_back(sent);
		}

		std::vector<const Packet*> packets;
		std::vector<bool> results;
	};

	class SctpTransmissionControlBlock : public LoopTest
	{
	protected:
		// Only zeroChecksum varies; of the positional numbers, only 22 is checked by these tests,
		// as the verification tag of sent packets.
		std::unique_ptr<TransmissionControlBlock> MakeTcb(bool zeroChecksum = false)
		{
			NegotiatedCapabilities capabilities;

			capabilities.zeroChecksum = zeroChecksum;

			return std::make_unique<TransmissionControlBlock>(
				this->user, this->options, this->sender, 11u, 22u, 33u, 44u, 55u, 66u, capabilities);
		}

		SctpOptions options { makeOptions() };
		RecordingListener user;
		CountingSenderListener senderListener;
		// Declared last because it refers to senderListener and user, which are initialised first.
		PacketSender sender { senderListener, user };
	};
} // namespace

TEST_F(SctpTransmissionControlBlock, RttSampleRestartsBothTimers)
{
	auto tcb = MakeTcb();

	EXPECT_FALSE(tcb->GetT3RtxTimer()->IsRunning());
	EXPECT_FALSE(tcb->GetDelayedAckTimer()->IsRunning());

	tcb->ObserveRtt(100u);

	// The T3 timeout equals the RTO of 300, and the delayed-ack timeout is half of it, 150.
	EXPECT_EQ(tcb->GetCurrentRtoMs(), 300u);
	EXPECT_TRUE(tcb->GetT3RtxTimer()->IsRunning());
	EXPECT_EQ(tcb->GetT3RtxTimer()->GetTimer()->GetTimeout(), 300u);
	EXPECT_EQ(tcb->GetDelayedAckTimer()->GetTimer()->GetTimeout(), 150u);

	// Half the RTO above the delayed-ack maximum: the maximum.
	tcb->ObserveRtt(900u);
	EXPECT_EQ(tcb->GetDelayedAckTimer()->GetTimer()->GetTimeout(), 200u);

	// An unrealistic sample still restarts both, with the RTO unchanged.
	const uint64_t rtoMs = tcb->GetCurrentRtoMs();

	tcb->GetT3RtxTimer()->Stop();
	tcb->GetDelayedAckTimer()->Stop();
	// Both timers are stopped first, so running afterwards proves ObserveRtt restarted them even
	// for the rejected 0 sample.
	tcb->ObserveRtt(0u);
	EXPECT_EQ(tcb->GetCurrentRtoMs(), rtoMs);
	EXPECT_TRUE(tcb->GetT3RtxTimer()->IsRunning());
	EXPECT_EQ(tcb->GetT3RtxTimer()->GetTimer()->GetTimeout(), rtoMs);
	EXPECT_TRUE(tcb->GetDelayedAckTimer()->IsRunning());
}

TEST_F(SctpTransmissionControlBlock, TimersBackOffOrFireOnce)
{
	TestClock clock;
	auto tcb = MakeTcb();

	tcb->ObserveRtt(100u);

	auto* t3 = tcb->GetT3RtxTimer();
	auto* delayedAck = tcb->GetDelayedAckTimer();

	// Each T3 expiry doubles its timeout, 300 to 600 to 1200, and leaves it running; the
	// delayed-ack timer fires once and stops.
	clock.Fire(t3->GetTimer(), t3);
	EXPECT_EQ(t3->GetTimer()->GetTimeout(), 600u);
	clock.Fire(t3->GetTimer(), t3);
	EXPECT_EQ(t3->GetTimer()->GetTimeout(), 1200u);
	EXPECT_TRUE(t3->IsRunning());

	clock.Fire(delayedAck->GetTimer(), delayedAck);
	EXPECT_FALSE(delayedAck->IsRunning());
	EXPECT_FALSE(delayedAck->GetTimer()->IsActive());
}

TEST_F(SctpTransmissionControlBlock, PacketsCarryTheTagsAndTheChecksumRule)
{
	// Runs once with a CRC32c checksum and once with zero checksum negotiated.
	for (const bool zeroChecksum : { false, true })
	{
		SCOPED_TRACE(zeroChecksum);

		auto tcb = MakeTcb(zeroChecksum);

		{
			std::unique_ptr<Packet> packet(tcb->CreatePacket());
			// The chunk is written into the packet's own buffer, right after its current length,
			// then handed to the packet.
			auto* chunk = CookieAckChunk::Factory(
				packet->GetBuffer() + packet->GetLength(), packet->GetBufferLength() - packet->GetLength());

			packet->HandleInPlaceChunk(chunk);
			chunk->Consolidate();

			EXPECT_EQ(packet->GetBufferLength(), TransmissionControlBlock::PacketFactoryBufferLength);
			EXPECT_TRUE(tcb->Send(packet.get()));
		}

		// The datagram the user listener received, parsed back to read its header fields.
		auto sent = parse(this->user.TakeSent().at(0));

		ASSERT_NE(sent, nullptr);
		EXPECT_EQ(sent->GetSourcePort(), PortA);
		EXPECT_EQ(sent->GetDestinationPort(), PortB);
		EXPECT_EQ(sent->GetVerificationTag(), 22u);

		if (zeroChecksum)
		{
			// With zero checksum negotiated the checksum field is expected to stay 0 instead of
			// holding a CRC32c.
			EXPECT_EQ(sent->GetChecksum(), 0u);
		}
		else
		{
			EXPECT_TRUE(sent->ValidateCRC32cChecksum());
		}

		// The explicit tag replaces the association's tag of 22.
		std::unique_ptr<Packet> tagged(tcb->CreatePacketWithVerificationTag(99u));

		EXPECT_EQ(tagged->GetVerificationTag(), 99u);
	}
}

TEST_F(SctpTransmissionControlBlock, KeepsTheLastRemoteCookie)
{
	auto tcb = MakeTcb();

	EXPECT_FALSE(tcb->GetRemoteStateCookie());

	tcb->SetRemoteStateCookie({ 1u, 2u });
	// The second cookie replaces the first rather than adding to it.
	tcb->SetRemoteStateCookie({ 3u });
	EXPECT_EQ(tcb->GetRemoteStateCookie(), std::vector<uint8_t>{ 3u });

	tcb->ClearRemoteStateCookie();
	EXPECT_FALSE(tcb->GetRemoteStateCookie());
}

TEST_F(SctpTransmissionControlBlock, SenderLeavesAnUnwrittenChecksumAndReportsRefusal)
{
	uint8_t storage[64];
	// Sent through PacketSender directly, outside any TransmissionControlBlock.
	std::unique_ptr<Packet> packet(Packet::Factory(storage, sizeof(storage)));

	packet->SetChecksum(0x12345678u);
	this->user.sendResult = false;

	// The user still receives the datagram when it reports failure; with writeChecksum false the
	// preset checksum is left in the bytes, and the listener is told false.
	EXPECT_FALSE(this->sender.SendPacket(packet.get(), /*writeChecksum*/ false));
	EXPECT_EQ(parse(this->user.sent.at(0))->GetChecksum(), 0x12345678u);
	EXPECT_EQ(this->senderListener.results, std::vector<bool>{ false });
	EXPECT_EQ(this->senderListener.packets, std::vector<const Packet*>{ packet.get() });

	this->user.sendResult = true;

	// With writeChecksum true the same packet goes out with a valid CRC32c in place of the preset
	// value.
	EXPECT_TRUE(this->sender.SendPacket(packet.get(), /*writeChecksum*/ true));
	EXPECT_TRUE(parse(this->user.sent.at(1))->ValidateCRC32cChecksum());
	EXPECT_EQ(this->senderListener.results, (std::vector<bool>{ false, true }));
}
