// type_info's virtual table, ??_7type_info@@6B@, which every RTTI type
// descriptor points at (ti_inst.obj). Compiled without RTTI and without the
// runtime's headers, so that this class is the only type_info here and its
// table is emitted in this object.
class type_info {
 public:
  type_info() = default;
  virtual ~type_info();

 private:
  void* undecoratedName = nullptr;
  char decoratedName[1] = {};
};

type_info::~type_info() = default;

// Makes the compiler emit the table: a constructed object needs it.
extern "C" void* kavren_type_info_vftable_anchor() {
  static type_info instance;
  return &instance;
}
