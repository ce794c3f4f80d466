// RTCP on the wire between a worker process and two UDP peers on 127.0.0.1:
// a sender whose VP8 stream a comedia plain transport receives, and a
// receiver to which a consumer on a second plain transport sends it. The
// sender hears receiver reports with a receiver reference time; the receiver
// hears sender reports with SDES; a NACK of the receiver is answered with
// the packet again; a PLI of the receiver becomes one PLI to the sender.

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"

using namespace PlainTest;

namespace
{
	constexpr uint32_t SenderSsrc { 1111u };
	constexpr uint32_t MappedSsrc { 5555u };
	constexpr uint32_t ConsumerSsrc { 2222u };

	// One RTCP packet of a compound: its type, feedback format and, for an
	// extended report, its first block type.
	struct RtcpItem
	{
		uint8_t type;
		uint8_t format;
		uint8_t xrBlock;
		uint32_t mediaSsrc;
	};

	std::vector<RtcpItem> ParseCompound(const std::vector<uint8_t>& data)
	{
		std::vector<RtcpItem> items;
		size_t offset { 0u };

		while (offset + 4u <= data.size() && (data[offset] & 0xC0u) == 0x80u)
		{
			const size_t len = (size_t { data[offset + 2] } << 8 | data[offset + 3]) * 4u + 4u;

			if (offset + len > data.size())
			{
				break;
			}

			RtcpItem item { data[offset + 1], static_cast<uint8_t>(data[offset] & 0x1Fu), 0u, 0u };

			if (item.type == 207u && len >= 12u)
			{
				item.xrBlock = data[offset + 8];
			}

			if ((item.type == 205u || item.type == 206u) && len >= 12u)
			{
				item.mediaSsrc = uint32_t { data[offset + 8] } << 24 | uint32_t { data[offset + 9] } << 16 |
												 uint32_t { data[offset + 10] } << 8 | data[offset + 11];
			}

			items.push_back(item);
			offset += len;
		}

		return items;
	}

	bool IsRtcp(const std::vector<uint8_t>& data)
	{
		return data.size() >= 4u && (data[1] & 0xE0u) == 0xC0u;
	}

	std::vector<uint8_t> Vp8Packet(uint16_t seq, bool keyFrame)
	{
		auto bytes = RtpPacket(96u, seq, seq * 3000u, SenderSsrc, 0u);
		const std::vector<uint8_t> payload = keyFrame
																					 ? std::vector<uint8_t> { 0x10, 0x00, 0x9D, 0x01, 0x2A }
																					 : std::vector<uint8_t> { 0x10, 0x01, 0x00, 0x00, 0x00 };

		bytes.insert(bytes.end(), payload.begin(), payload.end());
		bytes.resize(bytes.size() + 100u, 0x55);

		return bytes;
	}

	std::vector<uint8_t>
	Feedback(uint8_t type, uint8_t format, uint32_t mediaSsrc, std::vector<uint8_t> fci = {})
	{
		std::vector<uint8_t> bytes {
			static_cast<uint8_t>(0x80u | format), type, 0, 0, 0, 0, 0x12, 0x34
		};

		for (int shift { 24 }; shift >= 0; shift -= 8)
		{
			bytes.push_back(static_cast<uint8_t>(mediaSsrc >> shift));
		}

		bytes.insert(bytes.end(), fci.begin(), fci.end());
		bytes[3] = static_cast<uint8_t>(bytes.size() / 4u - 1u);

		return bytes;
	}

	class PlainTransportRtcpWire : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(this->worker.AwaitRunning());
			Accept(Method::WORKER_CREATE_ROUTER, "", CreateRouter("r1"));

			PlainOptions inOptions;

			inOptions.comedia = true;

			auto created =
				Accept(Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", CreatePlainTransport("in", inOptions));

			ASSERT_NE(created, nullptr);
			this->inPort = created->Body<FBS::PlainTransport::DumpResponse>()->tuple()->localPort();
			Accept(Method::TRANSPORT_PRODUCE, "in", Produce("p1", Vp8(SenderSsrc, 96u), MappedSsrc));
			auto out = Accept(
				Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", CreatePlainTransport("out", PlainOptions {}));

			ASSERT_NE(out, nullptr);
			this->outPort = out->Body<FBS::PlainTransport::DumpResponse>()->tuple()->localPort();
			Accept(
				Method::PLAINTRANSPORT_CONNECT, "out", Connect({ "127.0.0.1", this->receiver.Port() }));
			Accept(
				Method::TRANSPORT_CONSUME, "out", Consume("c1", "p1", Vp8(ConsumerSsrc, 96u), MappedSsrc));
		}

		void TearDown() override
		{
			this->worker.Notify(Event::WORKER_CLOSE, "");
			EXPECT_EQ(this->worker.Wait(), 0);
		}

		std::shared_ptr<ReceivedMessage> Accept(
			Method method, const std::string& handlerId, const WorkerDriver::RequestBodyBuilder& body)
		{
			auto response = this->worker.Request(method, handlerId, body);

			EXPECT_TRUE(response && response->Accepted())
				<< (response ? response->Reason() : "no answer");

			return response;
		}

		// Datagrams a peer gets within the time; RTP and RTCP apart.
		// Stops early once `done` holds.
		static void Collect(
			const PlainPeer& peer, std::chrono::milliseconds within,
			std::vector<std::vector<uint8_t>>& rtp, std::vector<RtcpItem>& rtcp,
			const std::function<bool()>& done = [] { return false; })
		{
			const auto deadline = std::chrono::steady_clock::now() + within;

			for (;;)
			{
				const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
					deadline - std::chrono::steady_clock::now());

				if (left.count() <= 0 || done())
				{
					return;
				}

				auto datagram = peer.Receive(left);

				if (!datagram)
				{
					return;
				}

				if (IsRtcp(*datagram))
				{
					const auto items = ParseCompound(*datagram);

					rtcp.insert(rtcp.end(), items.begin(), items.end());
				}
				else
				{
					rtp.push_back(*datagram);
				}
			}
		}

		static size_t Count(
			const std::vector<RtcpItem>& items, uint8_t type, uint8_t format = 0u, uint8_t xrBlock = 0u)
		{
			size_t count { 0u };

			for (const auto& item : items)
			{
				count += item.type == type && (format == 0u || item.format == format) &&
										 (xrBlock == 0u || item.xrBlock == xrBlock)
									 ? 1u
									 : 0u;
			}

			return count;
		}

		WorkerDriver worker;
		PlainPeer sender;
		PlainPeer receiver;
		uint16_t inPort { 0u };
		uint16_t outPort { 0u };
	};
} // namespace

TEST_F(PlainTransportRtcpWire, ReportsNackAndPli)
{
	for (uint16_t seq { 1u }; seq <= 10u; ++seq)
	{
		this->sender.SendTo(this->inPort, Vp8Packet(seq, seq == 1u));
	}

	// Due within ~1.5 s (the first tick 500 ms after connecting, then every 1
	// to 1.5 s); waited for longer, as a loaded machine may be slow.
	std::vector<std::vector<uint8_t>> senderRtp;
	std::vector<RtcpItem> senderRtcp;
	std::vector<std::vector<uint8_t>> receiverRtp;
	std::vector<RtcpItem> receiverRtcp;

	Collect(
		this->sender, std::chrono::seconds(5), senderRtp, senderRtcp,
		[&] { return Count(senderRtcp, 201u) > 0u && Count(senderRtcp, 207u, 0u, 4u) > 0u; });
	Collect(
		this->receiver, std::chrono::seconds(5), receiverRtp, receiverRtcp,
		[&]
		{
			return receiverRtp.size() >= 10u && Count(receiverRtcp, 200u) > 0u &&
						 Count(receiverRtcp, 202u) > 0u;
		});

	EXPECT_GE(Count(senderRtcp, 201u), 1u) << "receiver report";
	EXPECT_GE(Count(senderRtcp, 207u, 0u, 4u), 1u) << "receiver reference time";
	EXPECT_GE(Count(receiverRtcp, 200u), 1u) << "sender report";
	EXPECT_GE(Count(receiverRtcp, 202u), 1u) << "SDES";
	ASSERT_EQ(receiverRtp.size(), 10u);

	// The receiver asks for the fifth packet again (no bitmask).
	const auto lost = receiverRtp[4];
	const uint16_t lostSeq = static_cast<uint16_t>(lost[2] << 8 | lost[3]);

	this->receiver.SendTo(
		this->outPort, Feedback(
										 205u, 1u, ConsumerSsrc,
										 { static_cast<uint8_t>(lostSeq >> 8), static_cast<uint8_t>(lostSeq), 0, 0 }));

	receiverRtp.clear();
	Collect(
		this->receiver, std::chrono::seconds(3), receiverRtp, receiverRtcp,
		[&] { return !receiverRtp.empty(); });

	ASSERT_GE(receiverRtp.size(), 1u);

	// The same packet (its send time stamped anew): sequence number, timestamp,
	// SSRC and payload.
	const auto& again = receiverRtp.front();

	ASSERT_EQ(again.size(), lost.size());
	EXPECT_TRUE(std::equal(lost.begin() + 2, lost.begin() + 12, again.begin() + 2));
	EXPECT_TRUE(std::equal(lost.end() - 100, lost.end(), again.end() - 100));

	// One PLI of the receiver: one PLI upstream, for the sender's SSRC, and no
	// second one after it.
	senderRtcp.clear();
	this->receiver.SendTo(this->outPort, Feedback(206u, 1u, ConsumerSsrc));
	Collect(
		this->sender, std::chrono::seconds(3), senderRtp, senderRtcp,
		[&] { return Count(senderRtcp, 206u, 1u) > 0u; });
	Collect(this->sender, std::chrono::milliseconds(300), senderRtp, senderRtcp);

	size_t plis { 0u };

	for (const auto& item : senderRtcp)
	{
		if (item.type == 206u && item.format == 1u)
		{
			++plis;
			EXPECT_EQ(item.mediaSsrc, SenderSsrc);
		}
	}

	EXPECT_EQ(plis, 1u);
}
