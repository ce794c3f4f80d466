#pragma once

#include <cassert>
#include <cstdint>
#include <string>

#include <absl/container/flat_hash_map.h>
#include <flatbuffers/flatbuffers.h>

#include "FBS/message_generated.h"

namespace Channel
{
	class ChannelSocket;

	// One request of the controlling process, alive while it is dispatched. It
	// is answered exactly once, through Accept, Error or TypeError.
	class ChannelRequest
	{
	public:
		static const absl::flat_hash_map<FBS::Request::Method, std::string> Method2String;
		// Every response of this thread, and the result tables of the handlers,
		// are built here.
		static thread_local flatbuffers::FlatBufferBuilder bufferBuilder;

	public:
		// Throws QuorvelError (after answering "unknown method") when the method
		// value is outside the method table.
		ChannelRequest(ChannelSocket* channelSocket, const FBS::Request::Request* request);
		ChannelRequest(const ChannelRequest&) = delete;
		ChannelRequest& operator=(const ChannelRequest&) = delete;

	public:
		void Accept();
		// `body` must have been built in bufferBuilder.
		template <typename Body>
		void Accept(FBS::Response::Body type, flatbuffers::Offset<Body>& body)
		{
			assert(!this->replied);

			this->replied = true;

			const auto response =
				FBS::Response::CreateResponse(bufferBuilder, this->id, true, type, body.Union());

			SendResponse(response);
		}
		void Error(const char* reason = nullptr);
		void TypeError(const char* reason = nullptr);
		bool IsReplied() const { return this->replied; }

		// The body as the member the method expects; throws QuorvelTypeError when
		// the request carries no body or another member.
		template <typename Body>
		const Body* GetBody() const
		{
			const auto* body = this->data->body_as<Body>();

			if (!body)
			{
				ThrowWrongBody(FBS::Request::BodyTraits<Body>::enum_value);
			}

			return body;
		}

	private:
		void Refuse(const char* error, const char* reason);
		void SendResponse(flatbuffers::Offset<FBS::Response::Response> response);
		void ThrowWrongBody(FBS::Request::Body expected) const;

	public:
		ChannelSocket* channel { nullptr };
		const FBS::Request::Request* data { nullptr };
		uint32_t id { 0u };
		FBS::Request::Method method;
		std::string methodName;
		std::string handlerId;

	private:
		bool replied { false };
	};
} // namespace Channel
