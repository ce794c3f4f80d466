#pragma once

#include <cstdint>

namespace Utils
{
	template <typename T>
	class IntrusivePtr;

	// Base of an object shared by IntrusivePtr within one thread: the count of
	// its holders lives in the object itself, so sharing it allocates no
	// separate control block, and the count is a plain integer because a
	// worker's objects never leave its thread. A copy of the object starts
	// with no holders of its own.
	class RefCounted
	{
	protected:
		RefCounted() = default;
		RefCounted(const RefCounted& /*other*/) {}
		RefCounted& operator=(const RefCounted& /*other*/) { return *this; }
		~RefCounted() = default;

	public:
		uint32_t GetHolders() const { return this->holders; }

	private:
		template <typename T>
		friend class IntrusivePtr;

		uint32_t holders { 0u };
	};
} // namespace Utils
