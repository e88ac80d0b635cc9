"use client";
// The header's account button and menu: switch, forget, add and sign out.
import { useRef, useState } from "react";
import { LogOut, Trash2, UserPlus, X } from "lucide-react";
import { DialogFrame, DialogTitle } from "@/components/ui/dialog-frame";
import type { AuthSession } from "@/lib/api";
import { useAccounts, useRemoveAccount, useSession, useSignOut, useSwitchAccount } from "@/lib/query/accounts";
import { toast } from "@/lib/stores/toast-store";
import { useDismiss } from "@/lib/use-dismiss";
import { AccountAvatar } from "./account-avatar";
import { SignInForm } from "./sign-in-form";

const typeText = (s: AuthSession) => (s.session_type === "microsoft" ? "Microsoft account" : "Offline session");
const shortType = (s: AuthSession) => (s.session_type === "microsoft" ? "Microsoft" : "Offline");

function AddAccountDialog({ onClose }: { onClose: () => void }) {
  return (
    <DialogFrame layer="account" variant="card" className="w-[420px]">
      <div className="mb-5 flex items-center justify-between">
        <DialogTitle className="text-lg font-bold">Add account</DialogTitle>
        <button type="button" aria-label="Close" onClick={onClose} className="text-muted hover:text-foreground">
          <X size={18} />
        </button>
      </div>
      <SignInForm
        onSession={(session, alreadyAdded) => {
          if (alreadyAdded) toast.info(`${session.profile.name} is already added; switched to it.`);
          else toast.success(`Signed in as ${session.profile.name}.`);
          onClose();
        }}
      />
    </DialogFrame>
  );
}

export function AccountMenu() {
  const { data: session } = useSession();
  const { data: accounts } = useAccounts();
  const switchAccount = useSwitchAccount();
  const removeAccount = useRemoveAccount();
  const signOut = useSignOut();
  const [open, setOpen] = useState(false);
  const [adding, setAdding] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useDismiss(root, () => setOpen(false), { enabled: open, escape: false });

  if (!session) return adding ? <AddAccountDialog onClose={() => setAdding(false)} /> : null;
  const others = (accounts ?? []).filter((a) => a.profile.id !== session.profile.id);

  return (
    <div ref={root} className="relative">
      <button
        type="button"
        data-testid="account-menu-button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex items-center gap-3 rounded-xl px-2 py-1 hover:bg-white/5"
      >
        <span className="flex flex-col items-end leading-tight">
          <span className="text-sm font-semibold">{session.profile.name}</span>
          <span className="text-[11px] text-muted">{typeText(session)}</span>
        </span>
        <span className="relative">
          <AccountAvatar session={session} />
          <span className="absolute bottom-0 right-0 h-2.5 w-2.5 rounded-full border-2 border-background bg-success" />
        </span>
      </button>
      {open && (
        <div
          role="menu"
          data-testid="account-menu"
          className="glass-panel absolute right-0 top-full z-50 mt-2 w-72 rounded-2xl p-2 shadow-2xl"
        >
          <div className="flex items-center gap-3 rounded-xl bg-white/5 p-3">
            <AccountAvatar session={session} />
            <div className="min-w-0 flex-1">
              <div className="truncate text-sm font-semibold">{session.profile.name}</div>
              <div className="text-[11px] text-muted">{typeText(session)}</div>
            </div>
            <span className="rounded-full bg-accent/20 px-2 py-0.5 text-[10px] font-semibold text-accent">Active</span>
          </div>
          {others.length > 0 && (
            <div className="mt-2 flex flex-col gap-1 border-t border-border pt-2" data-testid="other-accounts">
              {others.map((account) => (
                <div key={account.profile.id} className="group relative">
                  <button
                    type="button"
                    role="menuitem"
                    disabled={switchAccount.isPending}
                    onClick={() =>
                      switchAccount.mutate(account.profile.id, {
                        onSuccess: (s) => {
                          toast.success(`Switched to ${s.profile.name}.`);
                          setOpen(false);
                        },
                        onError: () => toast.error("Couldn't switch accounts."),
                      })
                    }
                    className="flex w-full items-center gap-3 rounded-xl p-2 text-left hover:bg-white/5 disabled:opacity-50"
                  >
                    <AccountAvatar session={account} size={32} />
                    <span className="min-w-0 flex-1">
                      <span className="block truncate text-sm">{account.profile.name}</span>
                      <span className="block text-[11px] text-muted">{shortType(account)}</span>
                    </span>
                  </button>
                  <button
                    type="button"
                    title="Forget this account"
                    aria-label="Forget this account"
                    onClick={() => removeAccount.mutate(account.profile.id)}
                    className="absolute right-2 top-1/2 -translate-y-1/2 rounded-lg p-1.5 text-muted opacity-0 hover:bg-danger/20 hover:text-danger group-hover:opacity-100 focus-visible:opacity-100"
                  >
                    <Trash2 size={14} />
                  </button>
                </div>
              ))}
            </div>
          )}
          <div className="mt-2 flex flex-col gap-1 border-t border-border pt-2">
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setOpen(false);
                setAdding(true);
              }}
              className="flex items-center gap-3 rounded-xl p-2 text-sm hover:bg-white/5"
            >
              <UserPlus size={16} /> Add account
            </button>
            <button
              type="button"
              role="menuitem"
              onClick={() => signOut.mutate(undefined, { onSuccess: () => setOpen(false) })}
              className="flex items-center gap-3 rounded-xl p-2 text-sm text-danger hover:bg-danger/10"
            >
              <LogOut size={16} /> Sign out
            </button>
          </div>
        </div>
      )}
      {adding && <AddAccountDialog onClose={() => setAdding(false)} />}
    </div>
  );
}
