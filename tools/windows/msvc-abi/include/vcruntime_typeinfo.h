// ::type_info and the typeid and cast exceptions as Microsoft's runtime
// defines them (vcruntime_typeinfo.h, not in Wine). Names and comparisons go
// through vcruntime140.dll; the name cache's root node is in crt/.
#pragma once

#include <vcruntime_exception.h>

#pragma pack(push, 8)

extern "C" {
// Each type_info member except raw_name hands the address of its data record to the runtime, and
// name() adds the root node under which the names it makes are kept. The exceptions build on
// std::exception and pass their message up with an int tag, which stores the pointer without a
// copy.
struct __type_info_node;
extern __type_info_node __type_info_root_node;
// The decorated name runs on past its declared single character up to its terminating null, so
// sizeof does not cover it.
struct __std_type_info_data {
  char const* _UndecoratedName;
  char const _DecoratedName[1];
};
__declspec(dllimport) int __cdecl __std_type_info_compare(__std_type_info_data const*,
                                                         __std_type_info_data const*);
__declspec(dllimport) size_t __cdecl __std_type_info_hash(__std_type_info_data const*);
__declspec(dllimport) char const* __cdecl __std_type_info_name(__std_type_info_data*,
                                                              __type_info_node*);
}

class type_info {
 public:
  // A copy would carry only the first character of the decorated name.
  type_info(type_info const&) = delete;
  type_info& operator=(type_info const&) = delete;

  size_t hash_code() const noexcept { return __std_type_info_hash(&_Data); }
  bool operator==(type_info const& other) const noexcept { return __std_type_info_compare(&_Data, &other._Data) == 0; }
  bool operator!=(type_info const& other) const noexcept { return __std_type_info_compare(&_Data, &other._Data) != 0; }
  bool before(type_info const& other) const noexcept { return __std_type_info_compare(&_Data, &other._Data) < 0; }
  char const* name() const noexcept { return __std_type_info_name(&_Data, &__type_info_root_node); }
  char const* raw_name() const noexcept { return _Data._DecoratedName; }
  // Defined in crt/type_info_vftable.cpp on a separate class of the same name, so the virtual
  // members of both must stay in step.
  virtual ~type_info() noexcept;

 private:
  // Mutable because name() is const, yet the runtime stores the undecorated name in the record.
  mutable __std_type_info_data _Data;
};

namespace std {

using ::type_info;

class bad_cast : public exception {
 public:
  bad_cast() noexcept : exception("bad cast", 1) {}
  // The message must outlive the exception and its copies, as a literal does.
  static bad_cast __construct_from_string_literal(char const* const message) noexcept { return bad_cast(message, 1); }

 private:
  bad_cast(char const* const message, int) noexcept : exception(message, 1) {}
};

class bad_typeid : public exception {
 public:
  bad_typeid() noexcept : exception("bad typeid", 1) {}
  static bad_typeid __construct_from_string_literal(char const* const message) noexcept { return bad_typeid(message, 1); }

 private:
  // Lets the derived class reach the private constructor that takes a message.
  friend class __non_rtti_object;
  bad_typeid(char const* const message, int) noexcept : exception(message, 1) {}
};

class __non_rtti_object : public bad_typeid {
 public:
  static __non_rtti_object __construct_from_string_literal(char const* const message) noexcept {
    return __non_rtti_object(message, 1);
  }

 private:
  __non_rtti_object(char const* const message, int) noexcept : bad_typeid(message, 1) {}
};

}  // namespace std

#pragma pack(pop)
