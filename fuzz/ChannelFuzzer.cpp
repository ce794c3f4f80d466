// Feeds arbitrary frames to a worker's channel in callback mode, with a Worker
// behind it. The input is read as the pipe carries the channel: each frame a
// 4-byte little-endian length and that many bytes (fewer at the end of the
// input). A "worker.close" notification follows the last frame, so every run
// ends with a closed worker and a drained loop. Every frame the worker sends
// back must be a well-formed message.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "FBS/message_generated.h"

#include "channel/ChannelSocket.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"
#include "worker/Settings.hpp"
#include "worker/Worker.hpp"

namespace
{
	constexpr size_t PrefixLength { 4u };

	struct Input
	{
		std::vector<std::vector<uint8_t>> messages;
		size_t next { 0u };
	};

	std::vector<uint8_t> closeNotification()
	{
		flatbuffers::FlatBufferBuilder builder;
		const auto notification = FBS::Notification::CreateNotificationDirect(
			builder, "", FBS::Notification::Event::WORKER_CLOSE);

		builder.Finish(
			FBS::Message::CreateMessage(builder, FBS::Message::Body::Notification, notification.Union()));

		return { builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize() };
	}

	std::vector<std::vector<uint8_t>> split(const uint8_t* data, size_t size)
	{
		std::vector<std::vector<uint8_t>> messages;

		while (size >= PrefixLength)
		{
			size_t length = uint32_t { data[0] } | uint32_t { data[1] } << 8 |
											uint32_t { data[2] } << 16 | uint32_t { data[3] } << 24;

			data += PrefixLength;
			size -= PrefixLength;
			length = length < size ? length : size;
			messages.emplace_back(data, data + length);
			data += length;
			size -= length;
		}

		return messages;
	}

	void freeMessage(uint8_t* /*message*/, uint32_t /*messageLen*/, size_t /*messageCtx*/) {}

	ChannelReadFreeCallback readMessage(
		uint8_t** message, uint32_t* messageLen, size_t* /*messageCtx*/, const void* /*handle*/,
		void* ctx)
	{
		auto* input = static_cast<Input*>(ctx);

		if (input->next == input->messages.size())
		{
			return nullptr;
		}

		auto& next = input->messages[input->next++];

		*message = next.data();
		*messageLen = static_cast<uint32_t>(next.size());

		return freeMessage;
	}

	void writeFrame(const uint8_t* frame, uint32_t frameLen, void* /*ctx*/)
	{
		// Copied so that the verifier sees it from an aligned start.
		std::vector<uint64_t> copy((frameLen + 7u) / 8u);

		std::memcpy(copy.data(), frame, frameLen);

		flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(copy.data()), frameLen);

		if (!FBS::Message::VerifySizePrefixedMessageBuffer(verifier))
		{
			std::abort();
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// A request of the input may have changed the settings of the last run.
	Settings::configuration = Settings::Configuration();
	Settings::configuration.logLevel = LogLevel::DEBUG;
	Settings::configuration.logTags.info = true;

	Input input { split(data, size) };

	input.messages.push_back(closeNotification());

	DepLibUV::ClassInit();

	{
		Channel::ChannelSocket channel(readMessage, &input, writeFrame, nullptr);

		Logger::ClassInit(&channel);

		// Runs until the worker has closed.
		Worker worker(&channel);
	}

	DepLibUV::ClassDestroy();

	return 0;
}
