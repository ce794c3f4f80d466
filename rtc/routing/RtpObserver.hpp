#pragma once

#include <string>

#include "channel/ChannelSocket.hpp"
#include "rtc/Shared.hpp"

namespace RTC
{
	namespace RTP
	{
		class Packet;
	} // namespace RTP

	class Producer;

	// Watches the audio producers that the controlling process attaches to it
	// and reports on them. The base answers the requests every observer shares
	// (pause, resume, add and remove a producer) and keeps the paused state;
	// each kind of observer implements the operations by which the router feeds
	// it and what pausing means to it.
	//
	// Subclasses register `id` as request handler at the end of their
	// constructor and unregister it first thing in their destructor.
	class RtpObserver : public Channel::ChannelSocket::RequestHandler
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// Throws QuorvelError when the router has no such producer.
			virtual RTC::Producer*
			RtpObserverGetProducer(RtpObserver* rtpObserver, const std::string& producerId) = 0;
			// From now on the router feeds the producer's packets and state to the
			// observer.
			virtual void OnRtpObserverAddProducer(RtpObserver* rtpObserver, RTC::Producer* producer) = 0;
			virtual void
			OnRtpObserverRemoveProducer(RtpObserver* rtpObserver, RTC::Producer* producer) = 0;
		};

	public:
		RtpObserver(RTC::Shared* services, const std::string& rtpObserverId, Listener* owner);
		RtpObserver(const RtpObserver&) = delete;
		RtpObserver& operator=(const RtpObserver&) = delete;
		~RtpObserver() override = default;

	public:
		void Pause();
		void Resume();
		bool IsPaused() const { return this->paused; }

		// Called by the router. AddProducer throws when the observer refuses the
		// producer; RemoveProducer of a producer it does not watch does nothing.
		virtual void AddProducer(RTC::Producer* producer) = 0;
		virtual void RemoveProducer(RTC::Producer* producer) = 0;
		// Only packets of attached producers, after every consumer has had them.
		virtual void ReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet) = 0;
		virtual void ProducerPaused(RTC::Producer* producer) = 0;
		virtual void ProducerResumed(RTC::Producer* producer) = 0;

		// Channel::ChannelSocket::RequestHandler.
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

	protected:
		// The observer's own part of a state change, called once per change.
		virtual void Paused() = 0;
		virtual void Resumed() = 0;

	public:
		const std::string id;

	protected:
		RTC::Shared* shared { nullptr };

	private:
		Listener* listener { nullptr };
		bool paused { false };
	};
} // namespace RTC
