#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "FBS/webRtcTransport_generated.h"

#include "rtc/transports/StunPacket.hpp"
#include "rtc/transports/TransportTuple.hpp"
#include "worker/handles/TimerHandle.hpp"

namespace RTC::ICE
{
	// The ICE-lite agent of one WebRTC transport (RFC 8445 section 2.5): always
	// the controlled agent, it only answers the peer's Binding requests, learns
	// the tuples they arrive on, follows the peer's nomination and keeps consent
	// alive (RFC 7675) with a timer. Everything it learns goes to its listener.
	class IceServer : public TimerHandle::Listener
	{
	public:
		enum class IceState : uint8_t
		{
			NEW = 1,
			CONNECTED,
			COMPLETED,
			DISCONNECTED
		};

	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// The packet is valid only during the call.
			virtual void OnIceServerSendStunPacket(
				const IceServer* iceServer, const StunPacket* packet, RTC::TransportTuple* tuple) = 0;
			virtual void OnIceServerLocalUsernameFragmentAdded(
				const IceServer* iceServer, const std::string& usernameFragment) = 0;
			virtual void OnIceServerLocalUsernameFragmentRemoved(
				const IceServer* iceServer, const std::string& usernameFragment) = 0;
			// `tuple` is the stored copy.
			virtual void
			OnIceServerTupleAdded(const IceServer* iceServer, RTC::TransportTuple* tuple) = 0;
			// The stored tuple is dropped right after.
			virtual void
			OnIceServerTupleRemoved(const IceServer* iceServer, RTC::TransportTuple* tuple) = 0;
			virtual void
			OnIceServerSelectedTuple(const IceServer* iceServer, RTC::TransportTuple* tuple) = 0;
			virtual void OnIceServerConnected(const IceServer* iceServer) = 0;
			virtual void OnIceServerCompleted(const IceServer* iceServer) = 0;
			virtual void OnIceServerDisconnected(const IceServer* iceServer) = 0;
		};

	public:
		// RFC 7675 section 5.1 lets consent last 30 s; the bounds keep a
		// configured timeout sane.
		static constexpr uint8_t MinConsentTimeoutSec { 10u };
		static constexpr uint8_t MaxConsentTimeoutSec { 60u };
		static constexpr size_t MaxTuples { 8u };

	public:
		static FBS::WebRtcTransport::IceState IceStateToFbs(IceState state);
		// Throws std::out_of_range for a value that is not a state.
		static const std::string& IceStateToString(IceState state);

	public:
		// A `consentTimeoutSec` of 0 turns the consent check off.
		IceServer(
			Listener* owner, const std::string& localUsernameFragment, const std::string& localPassword,
			uint8_t consentTimeoutSec);
		~IceServer() override;

		IceServer(const IceServer&) = delete;
		IceServer& operator=(const IceServer&) = delete;

	public:
		void ProcessStunPacket(StunPacket* packet, RTC::TransportTuple* tuple);
		// The old credentials stay valid until the peer uses the new ones.
		void RestartIce(const std::string& newUsernameFragment, const std::string& newPassword);
		bool IsValidTuple(const RTC::TransportTuple* tuple) const;
		void RemoveTuple(RTC::TransportTuple* tuple);
		// DTLS or SRTP arriving on a known tuple moves the selection there.
		void MayForceSelectedTuple(const RTC::TransportTuple* tuple);
		const std::string& GetUsernameFragment() const { return this->usernameFragment; }
		const std::string& GetPassword() const { return this->password; }
		IceState GetState() const { return this->state; }
		RTC::TransportTuple* GetSelectedTuple() const { return this->selectedTuple; }
		uint16_t GetConsentTimeoutMs() const { return this->consentTimeoutMs; }
		uint32_t GetRemoteNomination() const { return this->remoteNomination; }
		// Newest first.
		const std::list<RTC::TransportTuple>& GetTuples() const { return this->tuples; }
		// Null while the consent check has never started.
		TimerHandle* GetConsentCheckTimer() const { return this->consentCheckTimer; }
		void Dump(int indentation = 0) const;
		RTC::TransportTuple* HasTuple(const RTC::TransportTuple* tuple);
		void SetSelectedTuple(RTC::TransportTuple* storedTuple);

	private:
		void ProcessStunRequest(StunPacket* request, RTC::TransportTuple* tuple);
		void SendErrorResponse(
			const StunPacket* request, RTC::TransportTuple* tuple, uint16_t errorCode,
			const char* reasonPhrase);
		void HandleTuple(
			RTC::TransportTuple* tuple, bool hasUseCandidate, bool hasNomination, uint32_t nomination);
		RTC::TransportTuple* AddTuple(RTC::TransportTuple* tuple);
		// Tells the listener, then erases; RemoveTuple() ignores calls meanwhile.
		void DropTuple(std::list<RTC::TransportTuple>::iterator it);
		void DropAllTuples();
		bool IsConsentCheckSupported() const { return this->consentTimeoutMs != 0u; }
		bool IsConsentCheckRunning() const
		{
			return this->consentCheckTimer && this->consentCheckTimer->IsActive();
		}
		void StartConsentCheck();
		void RestartConsentCheck();
		void StopConsentCheck();
		void AssertStateInvariants() const;

		// TimerHandle::Listener.
	public:
		void OnTimer(TimerHandle* timer) override;

	private:
		Listener* listener { nullptr };
		std::string usernameFragment;
		std::string password;
		uint16_t consentTimeoutMs { 0u };
		// The credentials before the last ICE restart, until the peer proves it
		// has the new ones; both empty otherwise.
		std::string oldUsernameFragment;
		std::string oldPassword;
		IceState state { IceState::NEW };
		// Highest NOMINATION accepted.
		uint32_t remoteNomination { 0u };
		// Stored copies, newest first; a list keeps their addresses stable for the
		// selected pointer and the listener.
		std::list<RTC::TransportTuple> tuples;
		RTC::TransportTuple* selectedTuple { nullptr };
		TimerHandle* consentCheckTimer { nullptr }; // owned
		bool isRemovingTuples { false };
	};
} // namespace RTC::ICE
