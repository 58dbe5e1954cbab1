// Automatic labels: placement left and above, scaling with the screen's
// pixels per inch, following the edit, models and their bookkeeping.
#include <gtest/gtest.h>

#include "gui/NxLabeledEdit.h"

namespace {

struct Form {
  Form() {
    Window.resize(600, 400);
    Edit = new tNxLabeledEdit(&Window);
    Edit->setGeometry(200, 100, 150, 24);
    Window.show();
  }
  ~Form() { SetScreenPixelsPerInch(0); }
  QWidget Window;
  tNxLabeledEdit* Edit;
};

}  // namespace

TEST(AutoLabel, LeftOfTheEditRightAligned) {
  Form F;
  AL_AutoLabel* A = F.Edit->AutoLabel();
  EXPECT_EQ(A->Kind(), albNone);
  EXPECT_EQ(A->Label(), nullptr);
  A->SetCaption("User name:");
  EXPECT_EQ(A->Label(), nullptr);
  A->SetKind(albLeft);
  AL_Label* L = A->Label();
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(L->text(), QStringLiteral("User name:"));
  EXPECT_TRUE(L->alignment() & Qt::AlignRight);
  EXPECT_EQ(L->x() + L->width(), 200 - 3);
  EXPECT_EQ(L->y(), 103);
  EXPECT_GE(L->height(), 17);
  EXPECT_EQ(L->height(), 21);
  EXPECT_EQ(L->buddy(), F.Edit);
  EXPECT_TRUE(L->isVisible());

  // It follows the edit.
  F.Edit->move(250, 140);
  EXPECT_EQ(L->x() + L->width(), 247);
  EXPECT_EQ(L->y(), 143);
  F.Edit->setEnabled(false);
  EXPECT_FALSE(L->isEnabled());
  F.Edit->hide();
  EXPECT_FALSE(L->isVisible());
  F.Edit->show();
  EXPECT_TRUE(L->isVisible());

  // The same caption does not place the label again.
  L->move(5, 5);
  A->SetCaption("User name:");
  EXPECT_EQ(L->pos(), QPoint(5, 5));
}

TEST(AutoLabel, RelativePositionScalesWithPixelsPerInch) {
  for (const auto& [Ppi, Width] : std::vector<std::pair<int32_t, int>>{{96, 120}, {144, 180}}) {
    Form F;
    SetScreenPixelsPerInch(Ppi);
    AL_AutoLabel* A = F.Edit->AutoLabel();
    A->SetCaption("Port:");
    A->SetRelativePosition(-120);
    A->SetKind(albLeft);
    EXPECT_EQ(A->Label()->x(), 200 - Width) << Ppi;
    EXPECT_EQ(A->Label()->width(), Width) << Ppi;
  }
  Form Top;
  AL_AutoLabel* A = Top.Edit->AutoLabel();
  A->SetCaption("Folder");
  A->SetKind(albTop);
  EXPECT_EQ(A->Label()->y() + A->Label()->height(), 100);
  EXPECT_EQ(A->Label()->x(), 203);
}

TEST(AutoLabel, ModelsAndReleasing) {
  QWidget Window;
  auto* First = new tNxLabeledEdit(&Window);
  auto* Second = new tNxLabeledEdit(&Window);
  First->setGeometry(200, 10, 100, 24);
  Second->setGeometry(200, 50, 100, 24);
  First->AutoLabel()->SetCaption("Server:");
  First->AutoLabel()->SetKind(albLeft);
  QFont Big = First->AutoLabel()->Label()->font();
  Big.setPointSize(Big.pointSize() + 4);
  First->AutoLabel()->Label()->setFont(Big);

  // No model of its own label or of itself.
  First->AutoLabel()->SetModel(First->AutoLabel()->Label());
  First->AutoLabel()->SetModel(First);
  EXPECT_EQ(First->AutoLabel()->Model(), nullptr);

  Second->AutoLabel()->SetCaption("Port:");
  Second->AutoLabel()->SetModel(First);
  Second->AutoLabel()->SetKind(albLeft);
  EXPECT_EQ(Second->AutoLabel()->Model(), First);
  ASSERT_EQ(First->AutoLabel()->Label()->Clients().size(), 1u);
  EXPECT_EQ(Second->AutoLabel()->Label()->font().pointSize(), Big.pointSize());
  // A model's edit follows no model.
  auto* Third = new tNxLabeledEdit(&Window);
  First->AutoLabel()->SetModel(Third);
  EXPECT_EQ(First->AutoLabel()->Model(), nullptr);

  // A label that is a model is only hidden when its edit lets it go.
  AL_Label* Kept = First->AutoLabel()->Label();
  First->AutoLabel()->SetKind(albNone);
  EXPECT_EQ(First->AutoLabel()->Label(), Kept);
  EXPECT_TRUE(Kept->isHidden());

  // Freeing the model edit leaves its followers without a model.
  delete First;
  EXPECT_EQ(Second->AutoLabel()->Model(), nullptr);
  Second->AutoLabel()->SetKind(albNone);
  EXPECT_EQ(Second->AutoLabel()->Label(), nullptr);  // nobody needs it: freed

  // A plain label as model; freeing it clears the model.
  auto* Plain = new QLabel(QStringLiteral("model"), &Window);
  Third->AutoLabel()->SetModel(Plain);
  EXPECT_NE(Third->AutoLabel()->Label(), nullptr);
  delete Plain;
  EXPECT_EQ(Third->AutoLabel()->Model(), nullptr);
}
