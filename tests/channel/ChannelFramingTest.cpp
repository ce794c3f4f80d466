// Framing on the pipes of a real worker process: how frames are cut, joined
// and bounded on the way in and out.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/ChannelSocket.hpp"
#include "tests/driver/WorkerDriver.hpp"

namespace
{
	using Method = FBS::Request::Method;

	constexpr size_t MaxMessageLength { Channel::ChannelSocket::MaxMessageLength };

	// A bare "worker.dump" request of exactly `size` bytes: the worker ignores
	// the handler id of its own methods, so a long one only fills the frame.
	std::vector<uint8_t> dumpRequestOfSize(uint32_t id, size_t size)
	{
		const size_t base =
			WorkerDriver::BuildRequest(id, Method::WORKER_DUMP, "", nullptr, false).size();
		// Strings are padded to 4 bytes, so the size grows in steps of 4.
		size_t length = size - base;

		while (true)
		{
			auto message = WorkerDriver::BuildRequest(
				id, Method::WORKER_DUMP, std::string(length, 'h'), nullptr, false);

			if (message.size() == size)
			{
				return message;
			}

			length = message.size() > size ? length - 1u : length + 1u;
		}
	}

	std::vector<uint8_t> frames(uint32_t firstId, uint32_t count)
	{
		std::vector<uint8_t> bytes;

		for (uint32_t id = firstId; id < firstId + count; ++id)
		{
			const auto frame = WorkerDriver::BuildRequest(id, Method::WORKER_DUMP, "");

			bytes.insert(bytes.end(), frame.begin(), frame.end());
		}

		return bytes;
	}

	class ChannelFraming : public ::testing::Test
	{
	protected:
		void SetUp() override { ASSERT_TRUE(this->worker.AwaitRunning()); }

		bool Answered(uint32_t id)
		{
			const auto response = this->worker.AwaitResponse(id);

			return response && response->Accepted();
		}

		WorkerDriver worker;
	};
} // namespace

TEST_F(ChannelFraming, ManyFramesInOneWrite)
{
	const auto bytes = frames(1u, 100u);

	this->worker.SendRaw(bytes.data(), bytes.size());

	for (uint32_t id = 1u; id <= 100u; ++id)
	{
		ASSERT_TRUE(Answered(id)) << id;
	}

	// Answered in the order they came.
	const auto& received = this->worker.Received();

	for (size_t i = 1u; i < received.size(); ++i)
	{
		EXPECT_EQ(received[i]->Response()->id(), static_cast<uint32_t>(i));
	}
}

TEST_F(ChannelFraming, FramesSplitOverManyWrites)
{
	// Byte by byte: the prefix itself arrives in pieces.
	const auto single = frames(1u, 1u);

	for (const auto byte : single)
	{
		this->worker.SendRaw(&byte, 1u);
	}

	ASSERT_TRUE(Answered(1u));

	// Two whole frames and half of a third: the half waits for its rest.
	const auto three = frames(2u, 3u);
	const size_t cut = three.size() - single.size() / 2u;

	this->worker.SendRaw(three.data(), cut);
	ASSERT_TRUE(Answered(2u));
	ASSERT_TRUE(Answered(3u));

	this->worker.SendRaw(three.data() + cut, three.size() - cut);
	ASSERT_TRUE(Answered(4u));

	this->worker.Notify(FBS::Notification::Event::WORKER_CLOSE, "");
	EXPECT_EQ(this->worker.Wait(), 0);
}

TEST_F(ChannelFraming, LargestFrameInIsRead)
{
	this->worker.SendFrame(dumpRequestOfSize(1u, MaxMessageLength));

	ASSERT_TRUE(Answered(1u));
}

TEST_F(ChannelFraming, AnswerAboveTheLimitIsDropped)
{
	// Three routers with ids of 1 MB: the dump lists each id twice (routers and
	// handlers), which makes the answer too big to send.
	for (const char letter : { 'a', 'b', 'c' })
	{
		const std::string id(1000000u, letter);
		const auto response = this->worker.Request(
			Method::WORKER_CREATE_ROUTER, "",
			[&id](flatbuffers::FlatBufferBuilder& builder)
			{
				return std::pair {
					FBS::Request::Body::Worker_CreateRouterRequest,
					FBS::Worker::CreateCreateRouterRequestDirect(builder, id.c_str()).Union()
				};
			});

		ASSERT_NE(response, nullptr);
		ASSERT_TRUE(response->Accepted());
	}

	const uint32_t dumpId = this->worker.SendRequest(Method::WORKER_DUMP, "");

	// The channel stays open: the next request is answered, the dump never is.
	ASSERT_TRUE(Answered(this->worker.SendRequest(Method::WORKER_GET_RESOURCE_USAGE, "")));
	EXPECT_EQ(this->worker.AwaitResponse(dumpId, std::chrono::milliseconds(0)), nullptr);
	EXPECT_NE(
		this->worker.Stderr().find("Channel::ChannelSocket::Send() | message too big\n"),
		std::string::npos)
		<< this->worker.Stderr();
}

TEST_F(ChannelFraming, FrameAboveTheLimitClosesTheChannel)
{
	const uint32_t length = MaxMessageLength + 1u;
	const std::vector<uint8_t> prefix { static_cast<uint8_t>(length),
																			static_cast<uint8_t>(length >> 8),
																			static_cast<uint8_t>(length >> 16),
																			static_cast<uint8_t>(length >> 24) };
	const std::vector<uint8_t> payload(length, 0u);

	this->worker.SendRaw(prefix.data(), prefix.size());
	this->worker.SendRaw(payload.data(), payload.size());

	EXPECT_TRUE(this->worker.AwaitEndOfChannel());
	EXPECT_EQ(this->worker.Wait(), 0);
	EXPECT_NE(
		this->worker.Stderr().find("channel remotely closed, closing myself"), std::string::npos)
		<< this->worker.Stderr();
}

TEST_F(ChannelFraming, MalformedFramesAreDroppedAndTheWorkerGoesOn)
{
	const std::vector<std::vector<uint8_t>> bad {
		{},
		{ 0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef },
		{ 1, 2, 3 },
	};

	for (const auto& message : bad)
	{
		this->worker.SendFrame(message);
	}

	ASSERT_TRUE(Answered(this->worker.SendRequest(Method::WORKER_DUMP, "")));

	size_t discarded { 0u };

	for (const auto& line : this->worker.Logs())
	{
		discarded +=
			line == "EChannel::ChannelSocket::OnConsumerSocketMessage() | discarding wrong Channel data";
	}

	EXPECT_EQ(discarded, bad.size());
	EXPECT_EQ(this->worker.Received().size(), 2u) << "worker-running and the dump answer only";
}
